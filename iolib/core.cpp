// The static core of the device I/O library; its parts live in the folders beside this file.
