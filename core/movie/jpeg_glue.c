#include "core/movie/jpeg_glue.h"

#include <jerror.h>
#include <string.h>

// The library's whole-image buffers (multi-scan images) may not grow past this; beyond it the
// library asks for a backing store, which it lacks, and the decode fails cleanly.
static const long kJpegLibraryMemoryCap = 1L << 28;

// Marker codes after the 0xFF byte.
enum { kStartOfImage = 0xd8, kEndOfImage = 0xd9 };

static struct JpegGlue* glueOf(j_decompress_ptr d) { return (struct JpegGlue*)d->client_data; }

// Error handlers: nothing is shown or kept; an error jumps back into the glue function under way.
static void jpegErrorExit(j_common_ptr c) {
  struct JpegErrorManager* e = (struct JpegErrorManager*)c->err;
  e->outOfMemory = e->base.msg_code == JERR_OUT_OF_MEMORY;
  longjmp(e->jump, 1);
}
static void jpegEmitMessage(j_common_ptr c, int level) {
  (void)c;
  (void)level;
}
static void jpegOutputMessage(j_common_ptr c) { (void)c; }
static void jpegFormatMessage(j_common_ptr c, char* buffer) {
  (void)c;
  buffer[0] = 0;
}
static void jpegResetErrorManager(j_common_ptr c) {
  c->err->num_warnings = 0;
  c->err->msg_code = 0;
}

// Source methods.
static void jpegInitSource(j_decompress_ptr d) { (void)d; }
static void jpegTermSource(j_decompress_ptr d) { (void)d; }

// Refills the buffer; once the data is used up it supplies an end marker, every time it is asked,
// so the library never waits for more.
static boolean jpegFillInput(j_decompress_ptr d) {
  struct JpegGlue* g = glueOf(d);
  int32_t n = g->read ? g->read(g->readContext, g->buffer, kJpegInputBufferSize) : 0;
  if (n <= 0) {
    g->buffer[0] = 0xff;
    g->buffer[1] = kEndOfImage;
    n = 2;
    g->endSupplied = 1;
  } else {
    g->endSupplied = 0;
  }
  g->source.next_input_byte = g->buffer;
  g->source.bytes_in_buffer = (size_t)n;
  return TRUE;
}

static void jpegSkipInput(j_decompress_ptr d, long n) {
  struct JpegGlue* g = glueOf(d);
  if (n <= 0) return;
  while ((size_t)n > g->source.bytes_in_buffer) {
    n -= (long)g->source.bytes_in_buffer;
    jpegFillInput(d);
  }
  g->source.next_input_byte += n;
  g->source.bytes_in_buffer -= (size_t)n;
}

// Makes at least n real input bytes visible at the buffer's start; 0 when the data ends first.
static int ensureBuffered(struct JpegGlue* g, size_t n) {
  size_t have = g->source.bytes_in_buffer;
  if (g->endSupplied) return 0;
  if (have >= n) return 1;
  if (have) memmove(g->buffer, g->source.next_input_byte, have);
  while (have < n && g->read) {
    int32_t got = g->read(g->readContext, g->buffer + have, (int32_t)(kJpegInputBufferSize - have));
    if (got <= 0) break;
    have += (size_t)got;
  }
  g->source.next_input_byte = g->buffer;
  g->source.bytes_in_buffer = have;
  return have >= n;
}

static void consume(struct JpegGlue* g, size_t n) {
  g->source.next_input_byte += n;
  g->source.bytes_in_buffer -= n;
}

// A stream may begin with end markers (empty tables-only streams) and repeat its start marker
// before any other marker; the library accepts neither, so they are dropped here. Answers
// whether an end marker was dropped.
static int dropStreamPrefix(struct JpegGlue* g) {
  int droppedEnd = 0;
  while (ensureBuffered(g, 2) && g->source.next_input_byte[1] == kEndOfImage) {
    consume(g, 2);
    droppedEnd = 1;
  }
  while (ensureBuffered(g, 4)) {
    const JOCTET* p = g->source.next_input_byte;
    if (p[0] != 0xff || p[1] != kStartOfImage || p[2] != 0xff || p[3] != kStartOfImage) break;
    consume(g, 2);
  }
  return droppedEnd;
}

static void abortImage(struct JpegGlue* g) {
  if (setjmp(g->error.jump) == 0) jpeg_abort_decompress(&g->decompress);
  g->headerState = kJpegNoHeader;
  g->started = 0;
}

int jpegGlueCreate(struct JpegGlue* g) {
  memset(g, 0, sizeof *g);
  g->decompress.err = jpeg_std_error(&g->error.base);
  g->error.base.error_exit = jpegErrorExit;
  g->error.base.emit_message = jpegEmitMessage;
  g->error.base.output_message = jpegOutputMessage;
  g->error.base.format_message = jpegFormatMessage;
  g->error.base.reset_error_mgr = jpegResetErrorManager;
  if (setjmp(g->error.jump)) {
    jpeg_destroy_decompress(&g->decompress);
    return 0;
  }
  jpeg_create_decompress(&g->decompress);
  g->decompress.client_data = g;
  g->decompress.mem->max_memory_to_use = kJpegLibraryMemoryCap;
  g->source.init_source = jpegInitSource;
  g->source.fill_input_buffer = jpegFillInput;
  g->source.skip_input_data = jpegSkipInput;
  g->source.resync_to_restart = jpeg_resync_to_restart;
  g->source.term_source = jpegTermSource;
  g->decompress.src = &g->source;
  g->created = 1;
  return 1;
}

void jpegGlueDestroy(struct JpegGlue* g) {
  if (!g->created) return;
  if (setjmp(g->error.jump) == 0) jpeg_destroy_decompress(&g->decompress);
  g->created = 0;
}

void jpegGlueSetSource(struct JpegGlue* g, JpegReadFunction read, void* context) {
  g->read = read;
  g->readContext = context;
  g->source.next_input_byte = g->buffer;
  g->source.bytes_in_buffer = 0;
  g->endSupplied = 0;
}

int jpegGlueReadHeader(struct JpegGlue* g, int requireImage) {
  if (!g->created || g->started) return kJpegNoHeader;
  if (g->headerState == kJpegImageHeader) return kJpegImageHeader;
  g->error.outOfMemory = 0;
  if (setjmp(g->error.jump)) {
    abortImage(g);
    return kJpegNoHeader;
  }
  for (;;) {
    if (dropStreamPrefix(g) && !requireImage && !ensureBuffered(g, 1)) {
      g->headerState = kJpegTablesRead;
      return kJpegTablesRead;
    }
    switch (jpeg_read_header(&g->decompress, FALSE)) {
      case JPEG_HEADER_OK: g->headerState = kJpegImageHeader; return kJpegImageHeader;
      case JPEG_HEADER_TABLES_ONLY:
        g->headerState = kJpegTablesRead;
        if (!requireImage) return kJpegTablesRead;
        break;  // the image may follow in the same data
      default: abortImage(g); return kJpegNoHeader;
    }
  }
}

int jpegGlueStart(struct JpegGlue* g) {
  if (!g->created || g->started || g->headerState != kJpegImageHeader) return 0;
  g->error.outOfMemory = 0;
  if (setjmp(g->error.jump)) {
    abortImage(g);
    return 0;
  }
  if (!jpeg_start_decompress(&g->decompress)) {
    abortImage(g);
    return 0;
  }
  g->started = 1;
  return 1;
}

int jpegGlueReadRow(struct JpegGlue* g, uint8_t* row) {
  JSAMPROW rows[1];
  if (!g->started) return 0;
  rows[0] = row;
  g->error.outOfMemory = 0;
  if (setjmp(g->error.jump)) {
    abortImage(g);
    return 0;
  }
  if (jpeg_read_scanlines(&g->decompress, rows, 1) != 1) {
    abortImage(g);
    return 0;
  }
  return 1;
}

int jpegGlueFinish(struct JpegGlue* g) {
  if (!g->started) return 0;
  g->error.outOfMemory = 0;
  if (setjmp(g->error.jump)) {
    abortImage(g);
    return 0;
  }
  jpeg_finish_decompress(&g->decompress);
  g->started = 0;
  g->headerState = kJpegNoHeader;
  return 1;
}

void jpegGlueAbort(struct JpegGlue* g) {
  if (g->created) abortImage(g);
}
