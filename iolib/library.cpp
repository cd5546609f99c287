// The shared library VelgrinIoLib42: the static core linked whole, exporting only the
// symbols marked VELGRIN_API.
