// The shared library VelgrinIoLib42: the objects of the five layers, exporting only the
// symbols marked VELGRIN_API.
