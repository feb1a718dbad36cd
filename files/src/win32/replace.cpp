// The Windows side of the files library.
