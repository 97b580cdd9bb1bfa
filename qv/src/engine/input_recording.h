// Input recordings: the InputFrame snapshot and frame time of every frame,
// written to a file and fed back frame by frame, so that the game and the
// scripted-command clock run again exactly as they did.
//
//   InputRecorder* rec = ...;                 // ~6 KB: keep it in static or arena storage
//   input_recording_open(rec, "run.rec", w, h, dpr, lanes);
//   input_recording_write_frame(rec, &snapshot, dt);   // once per frame
//   input_recording_close(rec);               // flushes the pending run, logs the count
//
//   InputReplay* rep = ...;
//   if (input_replay_open(rep, "run.rec", &arena_alloc))   // reads the file in 64 KB pieces
//       while (input_replay_next(rep, &frame, &dt)) ...;
//   input_replay_close(rep);
//
// File: a 32-byte header ("1REC", version 2, the recording's window size, pixel
// ratio and lane count, the event size 24 and key count 83), then records:
// a run byte (0x80 | n: n frames equal to the one before) or a frame record (a
// control byte whose bits say which of frame time, pointer, pointer delta,
// focus loss, events and pads follow). All numbers little-endian. Main thread
// only; the recorder and reader are plain records owned by the caller.
#pragma once

#include "qv/src/engine/input.h"
#include "qv/src/lib/base.h"

// Messages of input_recording.cpp (exact texts; tests compare against them).
#define INPUT_RECORDING_MSG_COULD_NOT_OPEN "input recording: could not open %"
#define INPUT_RECORDING_MSG_HEADER_WRITE_FAILED "input recording: header write failed for %"
#define INPUT_RECORDING_MSG_WRITING_X_DPR_LANES "input recording: writing % (%x% dpr % lanes %)"
#define INPUT_RECORDING_MSG_FRAME_OVERFLOWED_BYTE_ENCODE \
    "input recording: frame % overflowed the % byte encode buffer, stopping"
#define INPUT_RECORDING_MSG_WRITE_FAILED_FRAME_STOPPING "input recording: write failed at frame %, stopping"
#define INPUT_RECORDING_MSG_FRAMES_WRITTEN "input recording: % frames written"
#define INPUT_RECORDING_MSG_REPLAY_COULD_NOT_READ "input replay: could not read %"
#define INPUT_RECORDING_MSG_REPLAY_NOT_RECORDING "input replay: % is not a recording"
#define INPUT_RECORDING_MSG_REPLAY_VERSION_BUILD_READS "input replay: % is version %, this build reads %"
#define INPUT_RECORDING_MSG_REPLAY_RECORDED_AGAINST_DIFFERENT \
    "input replay: % was recorded against a different input layout (event size %/%, key count %/%)"
#define INPUT_RECORDING_MSG_REPLAY_X_DPR_LANES "input replay: % (%x% dpr % lanes %)"
#define INPUT_RECORDING_MSG_REPLAY_STREAM_EXHAUSTED_AFTER "input replay: stream exhausted after % frames"
#define INPUT_RECORDING_MSG_REPLAY_TRUNCATED_RECORD_FRAME \
    "input replay: truncated record at frame % (recording likely ended in a crash)"

struct Allocator;
struct OsAppendFile;

#define INPUT_RECORDING_MAGIC 0x43455231u  // "1REC"
#define INPUT_RECORDING_VERSION 2u
#define INPUT_RECORDING_HEADER_BYTES 32u
#define INPUT_RECORDING_EVENT_SIZE 24u
#define INPUT_RECORDING_KEY_COUNT 83u
#define INPUT_RECORDING_FRAME_TIMES 16u     // recently seen frame times, written as one byte
#define INPUT_RECORDING_ENCODE_BYTES 6144u  // most bytes one frame may encode to
#define INPUT_RECORDING_MAX_RUN 127u
#define INPUT_RECORDING_TEXT_MAX 255u  // text bytes kept per text-input event
#define INPUT_REPLAY_WINDOW_BYTES 65536u  // bytes of a recording file the reader holds at once

// Control-byte bits of a frame record.
#define INPUT_RECORD_TIME 0x01u
#define INPUT_RECORD_POINTER 0x02u
#define INPUT_RECORD_DELTA 0x04u
#define INPUT_RECORD_FOCUS 0x08u
#define INPUT_RECORD_EVENTS 0x10u
#define INPUT_RECORD_PADS 0x20u
#define INPUT_RECORD_RUN 0x80u

// The 32-byte file header, as stored.
struct InputRecordingHeader {
    u32 magic;
    u32 version;
    u32 width;  // logical window size at recording time
    u32 height;
    f32 dpr;    // render pixel ratio
    u32 lanes;  // the engine's lane count
    u32 event_size;
    u32 key_count;
};
static_assert(sizeof(InputRecordingHeader) == INPUT_RECORDING_HEADER_BYTES, "recording header is 32 bytes");

// Writer state.
struct InputRecorder {
    OsAppendFile* file;
    b32 open;
    f32 times[INPUT_RECORDING_FRAME_TIMES];
    u32 time_count;
    u32 time_ring;
    f32 prev_time;
    f32 prev_pointer_x;
    f32 prev_pointer_y;
    u32 prev_focus_lost;
    InputPadFrame pads[INPUT_MAX_PADS];  // as last written
    b32 has_prev;
    u32 run;     // frames equal to the previous one, not yet written
    u32 frames;  // frames written (runs included)
    u32 length;  // bytes in buffer
    u8 buffer[INPUT_RECORDING_ENCODE_BYTES];
};

// Reader state.
struct InputReplay {
    const u8* data;  // the bytes held: a window of the file, or the whole stream of a memory replay
    u64 size;        // bytes held
    u64 pos;         // read position in data
    u8* window;      // INPUT_REPLAY_WINDOW_BYTES in the caller's allocator; null for a memory replay
    char* path;      // the file the window is refilled from (after the window in the same allocation)
    u64 file_pos;    // file offset just past the bytes held
    b32 file_ended;  // the last refill reached the end of the file
    b32 open;
    b32 ended;
    InputRecordingHeader header;
    f32 times[INPUT_RECORDING_FRAME_TIMES];
    u32 time_count;
    u32 time_ring;
    f32 time;  // current frame time
    f32 pointer_x;
    f32 pointer_y;
    u32 focus_lost;
    InputPadFrame pads[INPUT_MAX_PADS];
    u32 repeat;  // frames left of a run
    u32 frames;  // frames read
    // Text of the current frame's text-input events, one buffer per event slot.
    char text[INPUT_MAX_EVENTS][INPUT_RECORDING_TEXT_MAX + 1];
};

// Creates (or truncates) path and writes the header. 0 after logging when the file cannot be
// opened or written; the recorder then stays closed.
b32 input_recording_open(InputRecorder* rec, const char* path, u32 width, u32 height, f32 dpr, u32 lanes);
// Encodes and appends one frame; nothing when the recorder is not open. A failure logs, closes the
// recording and leaves the frames before it in the file.
void input_recording_write_frame(InputRecorder* rec, const InputFrame* frame, f32 frame_time);
// Writes the pending run, closes the file and logs "input recording: % frames written";
// nothing when not open.
void input_recording_close(InputRecorder* rec);

// Opens the file (a regular file only; nothing waits on a pipe) and checks its header; 1 when replay
// can start. The file is read in pieces into a window from allocator as the replay goes, so a
// recording of any length replays.
b32 input_replay_open(InputReplay* rep, const char* path, Allocator* allocator);
// The same over a whole recording already in memory (size bytes at data, kept by the caller while
// the replay runs); messages name it "memory".
b32 input_replay_open_memory(InputReplay* rep, const void* data, u64 size);
// The next frame and its frame time; 0 when the stream has ended (exhausted, 0x80, a truncated
// record) or the reader is not open. A frame time that is not a finite number of 0 or more is a
// damaged record, so the time handed out is always one. Text pointers in *frame stay valid until
// the next call.
b32 input_replay_next(InputReplay* rep, InputFrame* frame, f32* frame_time);
// Marks the reader closed and forgets the data (the memory stays with the caller's allocator).
void input_replay_close(InputReplay* rep);
