// The concrete sources and sinks behind the stream records, and the constructors that put a
// record around each: files, the process's standard streams, host byte readers and writers,
// strings and the null stream; also the read routines that decide what the end of input, a
// read error and an invalid UTF-8 sequence become.
#pragma once

#include "collections/list.h"
#include "text/buffered_io.h"
#include "text/text_stream.h"

namespace orvek {

// ---- Files ----

// Each opens the file by the path as given; a failure is the constructor's message wrapping
// "open %q: %w". Writers buffer 4096 bytes: output reaches the file on flush, on close, when
// the buffer fills, and, for a writer still open then, when the process exits normally.
Outcome<Ref<TextReader>> newFileTextReader(const std::string& path);
Outcome<Ref<ByteReader>> newFileByteReader(const std::string& path);
Outcome<Ref<TextWriter>> newFileTextWriterAppendOrCreate(const std::string& path);
Outcome<Ref<TextWriter>> newFileTextWriterTruncateOrCreate(const std::string& path);
Outcome<Ref<ByteWriter>> newFileByteWriterAppendOrCreate(const std::string& path);
Outcome<Ref<ByteWriter>> newFileByteWriterTruncateOrCreate(const std::string& path);

// Runs the exit hooks first (kernel/process_exit.h), then writes out every file and
// process-stream writer still open, once: the exit handler calls it, and the ways out call it
// earlier. A file writer that cannot write out its bytes says so on standard error and makes the
// status 1 (noteUnraisedFailure), as does one let go while open; a failure of the process's own
// streams is not told, since that is where it would be told.
void flushOpenWritersAtExit() noexcept;

// ---- Process streams ----

// Each call makes a separate reader or writer with its own buffer; closing one never closes
// the descriptor. The writers serialise their operations with their own lock.
Ref<TextReader> newStdinTextReader();
Ref<TextWriter> newStdoutTextWriter();
Ref<TextWriter> newStderrTextWriter();

// ---- Host byte readers and writers ----

// The process's standard output and error as host byte writers that cannot be closed.
std::shared_ptr<ByteSink> processStdoutSink();
std::shared_ptr<ByteSink> processStderrSink();

// A reader over a host reader labelled "reader", through the reader itself when it is
// already buffered by at least 4096 bytes, else through a new 4096-byte buffer.
Outcome<Ref<TextReader>> newTextReaderFromReader(std::shared_ptr<ByteSource> reader);
Outcome<Ref<ByteReader>> newByteReaderFromReader(std::shared_ptr<ByteSource> reader);
// An unbuffered writer; closing it closes the host writer when that one can be closed.
Outcome<Ref<TextWriter>> newTextWriterFromWriter(std::shared_ptr<ByteSink> writer);
// A reader through a buffered-reader provider whose read errors name the label: over the
// source itself when it is already buffered by at least 4096 bytes, else through a new buffer.
Ref<TextReader> newBufioTextReader(std::shared_ptr<ByteSource> source, std::string label);
// A host byte reader over the bytes of a text.
std::shared_ptr<ByteSource> newStringByteSource(std::string text);
// Host byte readers over the system's own streams.
Outcome<std::shared_ptr<ByteSource>> newReaderFromTextRead(Ref<Object> source);
Outcome<std::shared_ptr<ByteSource>> newReaderFromByteRead(Ref<Object> source);

// ---- Byte lists ----

// A reader of the list itself from index 0, reading what the list holds at each call, so
// items appended later are read too; a writer appending to the list itself.
Outcome<Ref<ByteReader>> newByteReaderFromBytes(Ref<ByteList> list);
Outcome<Ref<ByteWriter>> newByteWriterFromBytes(Ref<ByteList> list);
// A new ByteList holding the bytes.
Ref<ByteList> bytesToByteList(std::string_view bytes);

// ---- Strings and the null stream ----

Ref<TextReader> newTextReaderFromString(std::string text);
// The one reader that is always at its end and the one writer that discards everything,
// shared by the whole process and recognised by identity.
TextReader* nullTextReader();
TextWriter* nullTextWriter();

// ---- Read routines ----

// Raises a failed operation as the fault "label: what: error"; nothing for no error.
void raiseStreamError(std::string_view label, std::string_view what, const Error& e);

RuneResult readNextRuneFromBufio(BufferedReader& r, std::string_view label);
ByteResult readNextByteFromBufio(BufferedReader& r, std::string_view label);
std::string readBytesFromBufio(BufferedReader& r, std::string_view label, int32_t n);
// Advances the offset past the rune; an invalid sequence faults and leaves it in place.
RuneResult readNextRuneFromString(std::string_view s, int32_t& off, std::string_view label);

} // namespace orvek
