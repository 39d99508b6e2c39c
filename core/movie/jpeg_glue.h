#pragma once
// The libjpeg calls of the JPEG decoder, each behind its own setjmp so that a library error never
// leaves through a jump past C++ frames: the jump lands inside the same small C function, which
// answers failure. Only plain data lives here.
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kJpegInputBufferSize = 512 };

// Supplies up to n bytes of JPEG data; answers the count (0 at the end of the data).
typedef int32_t (*JpegReadFunction)(void* context, uint8_t* destination, int32_t n);

struct JpegErrorManager {
  struct jpeg_error_mgr base;
  jmp_buf jump;
  int outOfMemory;  // the last failure was the library running out of memory
};

enum JpegHeaderState {
  kJpegNoHeader = 0,
  kJpegTablesRead = 1,  // a tables-only stream was read; its tables stay
  kJpegImageHeader = 2  // an image header was read; decompression may start
};

struct JpegGlue {
  struct jpeg_decompress_struct decompress;
  struct JpegErrorManager error;
  struct jpeg_source_mgr source;
  JpegReadFunction read;
  void* readContext;
  int created;
  int headerState;
  int started;
  int endSupplied;  // the input ran out and the buffer holds a made-up end marker
  uint8_t buffer[kJpegInputBufferSize];
};

// Zeroes the record and creates the decompression object; 0 on failure.
int jpegGlueCreate(struct JpegGlue* glue);
// Releases the decompression object (safe on a record that was never created).
void jpegGlueDestroy(struct JpegGlue* glue);
// Binds a new input and empties the buffer; the tables already read are kept.
void jpegGlueSetSource(struct JpegGlue* glue, JpegReadFunction read, void* context);
// Reads the next header. Tables-only streams before the image are taken in (their tables stay),
// and a leading end marker or a repeated start marker is dropped. Answers kJpegImageHeader, or
// kJpegTablesRead when the input held only tables and no image is required, or kJpegNoHeader.
int jpegGlueReadHeader(struct JpegGlue* glue, int requireImage);
// jpeg_start_decompress after an image header; 0 on failure.
int jpegGlueStart(struct JpegGlue* glue);
// One scanline into row (output components x output width bytes); 0 on failure.
int jpegGlueReadRow(struct JpegGlue* glue, uint8_t* row);
// jpeg_finish_decompress; 0 on failure (the object is then aborted).
int jpegGlueFinish(struct JpegGlue* glue);
// Abandons the image under way; the tables stay.
void jpegGlueAbort(struct JpegGlue* glue);

#ifdef __cplusplus
}
#endif
