#pragma once
// Symbols an application may call carry VELGRIN_API; everything else stays hidden.
#if defined(VELGRIN_IOLIB_BUILD)
#define VELGRIN_API __attribute__((visibility("default")))
#else
#define VELGRIN_API
#endif
