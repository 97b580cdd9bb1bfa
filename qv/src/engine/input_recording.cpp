/*
 * Turns a stream of InputFrames into a compact byte recording and back again. The writer compares
 * each frame with the state it last recorded and emits a control byte whose flags say which parts
 * follow; frames in which nothing happens are only counted and stored as a one-byte run. The
 * reader carries the same state (time table, pointer, pads, focus flag) and applies the changes in
 * the order they were written, so the two sides must change together. Writing goes open, one write
 * per frame, then close, which flushes the last run. Replay goes open, then next until it returns
 * 0, then close.
 */
#include "qv/src/engine/input_recording.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_file.h"

// Numbers go to the file in host order, which is the file's little-endian order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "input recordings are read and written on little-endian hosts");

// ---------------------------------------------------------------------------
// Frame-time table: writer and reader keep the same 16 recent values in step.

static i32 time_table_find(const f32* times, u32 count, f32 t) {
    // Compares bits, not values: 0.0 and -0.0 are different entries and a NaN matches itself, so
    // an index stands for exactly the recorded bits.
    for (u32 i = 0; i < count; i++) {
        if (memcmp(&times[i], &t, sizeof(f32)) == 0) return (i32)i;
    }
    return -1;
}

// Once the table is full the oldest slot is overwritten. With 16 slots, the 17th new time lands in
// slot 0, and index 0 means that time from then on. Writer and reader must therefore call this for
// the same values at the same points of the stream, which is when a time is stored in full and not
// by index.
static void time_table_add(f32* times, u32* count, u32* ring, f32 t) {
    times[*ring] = t;
    *ring = (*ring + 1) % INPUT_RECORDING_FRAME_TIMES;
    if (*count < INPUT_RECORDING_FRAME_TIMES) (*count)++;
}

// ---------------------------------------------------------------------------
// Writer

struct Encoder {
    InputRecorder* rec;
    // Stays set for the rest of the frame, so the encoding code can call put freely and
    // input_recording_write_frame tests the result once at the end.
    b32 overflowed;
};

// Appends to the recorder's buffer, all or nothing: bytes that do not fit are left out whole and
// only the flag is raised.
static void put(Encoder* e, const void* bytes, u32 size) {
    InputRecorder* rec = e->rec;
    if (rec->length + size > INPUT_RECORDING_ENCODE_BYTES) {
        e->overflowed = 1;
        return;
    }
    memcpy(rec->buffer + rec->length, bytes, size);
    rec->length += size;
}

static void put_u8(Encoder* e, u8 v) { put(e, &v, 1); }
static void put_u16(Encoder* e, u16 v) { put(e, &v, 2); }
static void put_u32(Encoder* e, u32 v) { put(e, &v, 4); }
static void put_f32(Encoder* e, f32 v) { put(e, &v, 4); }

// Writes the type byte and then just the fields that type uses, so a key event takes 2 bytes and a
// touch event 1 + 4 + 4 + 4 = 13. take_event reads the same fields in the same order, and a change
// here needs its match there.
static void put_event(Encoder* e, const InputEvent* ev) {
    put_u8(e, (u8)ev->type);
    switch (ev->type) {
        case INPUT_EVENT_KEY_DOWN:
        case INPUT_EVENT_KEY_UP:
            // One byte is enough because key codes end at 82.
            put_u8(e, (u8)ev->key);
            break;
        case INPUT_EVENT_TOUCH_BEGIN:
        case INPUT_EVENT_TOUCH_END:
        case INPUT_EVENT_TOUCH_MOVE:
            put_u32(e, ev->touch_id);
            put_f32(e, ev->x);
            put_f32(e, ev->y);
            break;
        case INPUT_EVENT_SCROLL:
            put_f32(e, ev->scroll_x);
            put_f32(e, ev->x);
            break;
        case INPUT_EVENT_CHAR:
            put_u32(e, ev->codepoint);
            break;
        case INPUT_EVENT_TEXT: {
            u32 length = 0;
            // Null text is stored with length 0, so it comes back from a replay as an empty string
            // and not as null. Longer text is cut at the limit that take_event also enforces.
            if (ev->text) {
                while (length < INPUT_RECORDING_TEXT_MAX && ev->text[length]) length++;
            }
            put_u16(e, (u16)length);
            if (length) put(e, ev->text, length);
            put_u32(e, (u32)ev->tag);
            put_u32(e, ev->extra);
            break;
        }
        default:
            break;
    }
}

// A byte comparison works because the struct is eight 4-byte fields in 32 bytes, with no padding
// that could differ.
static b32 pads_equal(const InputPadFrame* a, const InputPadFrame* b) { return memcmp(a, b, sizeof(*a)) == 0; }

static b32 same_bits(f32 a, f32 b) { return memcmp(&a, &b, sizeof(f32)) == 0; }

// Closes the file without flushing a pending run; input_recording_close does that first.
static void recorder_stop(InputRecorder* rec) {
    os_append_close(rec->file);
    rec->file = nullptr;
    rec->open = 0;
}

b32 input_recording_open(InputRecorder* rec, const char* path, u32 width, u32 height, f32 dpr, u32 lanes) {
    // The zeroed pads and focus flag are the baseline for the first frame. input_replay_open
    // starts from zeroes too, so differences against them decode correctly.
    memset(rec, 0, sizeof(*rec));
    rec->file = os_append_open(path);
    if (!rec->file) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_COULD_NOT_OPEN, path);
        return 0;
    }
    InputRecordingHeader header = {};
    header.magic = INPUT_RECORDING_MAGIC;
    header.version = INPUT_RECORDING_VERSION;
    header.width = width;
    header.height = height;
    header.dpr = dpr;
    header.lanes = lanes;
    header.event_size = INPUT_RECORDING_EVENT_SIZE;
    header.key_count = INPUT_RECORDING_KEY_COUNT;
    if (!os_append_write(rec->file, &header, sizeof(header))) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_HEADER_WRITE_FAILED, path);
        // open is still 0 here, so input_recording_close would return without closing the file.
        recorder_stop(rec);
        return 0;
    }
    rec->open = 1;
    QV_INFO("engine", INPUT_RECORDING_MSG_WRITING_X_DPR_LANES, path, width, height, dpr, lanes);
    return 1;
}

// Encodes one frame into the buffer and writes it out in a single call. An unchanged frame
// normally writes nothing and only lengthens the run. An overflow or a failed write closes the
// recorder, after which further calls do nothing.
void input_recording_write_frame(InputRecorder* rec, const InputFrame* frame, f32 frame_time) {
    if (!rec || !rec->open) return;
    u32 event_count = frame->event_count < INPUT_MAX_EVENTS ? frame->event_count : INPUT_MAX_EVENTS;
    // Reduced to 0 or 1 because the reader rebuilds the flag by toggling it.
    u32 focus_lost = frame->focus_lost ? 1u : 0u;

    // Bit p marks a pad that differs from its last recorded state: changes on pads 0 and 2 give 1
    // | 4 = 5.
    u32 pad_mask = 0;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        if (!pads_equal(&frame->pads[p], &rec->pads[p])) pad_mask |= 1u << p;
    }
    // The first frame has nothing to compare with, so has_prev forces its time and pointer into
    // the file even when they are zero.
    b32 time_changed = !rec->has_prev || !same_bits(frame_time, rec->prev_time);
    b32 pointer_changed = !rec->has_prev || !same_bits(frame->pointer_x, rec->prev_pointer_x) ||
                          !same_bits(frame->pointer_y, rec->prev_pointer_y);
    // Motion is tested against zero and not against the last frame, because the reader starts each
    // frame with a zero delta. Equal motion on two frames in a row is thus stored twice.
    b32 has_delta = frame->delta_x != 0.0f || frame->delta_y != 0.0f;
    b32 focus_changed = focus_lost != rec->prev_focus_lost;

    rec->length = 0;
    Encoder e = {rec, 0};
    u32 record_start = 0;  // where this frame's own record begins, after a flushed run
    if (!time_changed && !pointer_changed && !has_delta && !focus_changed && !event_count && !pad_mask) {
        rec->run++;
        // The count shares its byte with the run flag, so a full run is written out and a new one
        // started.
        if (rec->run == INPUT_RECORDING_MAX_RUN) {
            put_u8(&e, (u8)(INPUT_RECORD_RUN | INPUT_RECORDING_MAX_RUN));
            rec->run = 0;
        }
    } else {
        // The idle frames came before this one, so their run byte has to precede this record in
        // the file.
        if (rec->run) {
            put_u8(&e, (u8)(INPUT_RECORD_RUN | rec->run));
            rec->run = 0;
        }
        record_start = rec->length;
        u8 control = 0;
        if (time_changed) control |= INPUT_RECORD_TIME;
        if (pointer_changed) control |= INPUT_RECORD_POINTER;
        if (has_delta) control |= INPUT_RECORD_DELTA;
        if (focus_changed) control |= INPUT_RECORD_FOCUS;
        if (event_count) control |= INPUT_RECORD_EVENTS;
        if (pad_mask) control |= INPUT_RECORD_PADS;
        put_u8(&e, control);

        if (time_changed) {
            // A time still in the table costs one index byte, a new one five: the 0xFF marker and
            // the value. Indexes stay below the table size of 16, so none can be mistaken for the
            // marker.
            i32 index = time_table_find(rec->times, rec->time_count, frame_time);
            if (index >= 0) {
                put_u8(&e, (u8)index);
            } else {
                put_u8(&e, 0xFF);
                put_f32(&e, frame_time);
                time_table_add(rec->times, &rec->time_count, &rec->time_ring, frame_time);
            }
        }
        if (pointer_changed) {
            put_f32(&e, frame->pointer_x);
            put_f32(&e, frame->pointer_y);
        }
        if (has_delta) {
            put_f32(&e, frame->delta_x);
            put_f32(&e, frame->delta_y);
        }
        if (event_count) {
            put_u8(&e, (u8)event_count);
            for (u32 i = 0; i < event_count; i++) put_event(&e, &frame->events[i]);
        }
        if (pad_mask) {
            put_u8(&e, (u8)pad_mask);
            for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
                if (!(pad_mask & (1u << p))) continue;
                const InputPadFrame* pad = &frame->pads[p];
                put_u32(&e, pad->connected);
                put_u32(&e, pad->buttons);
                put_f32(&e, pad->lx);
                put_f32(&e, pad->ly);
                put_f32(&e, pad->rx);
                put_f32(&e, pad->ry);
                put_f32(&e, pad->lt);
                put_f32(&e, pad->rt);
                // Becomes the baseline for the next frame's comparison; pads outside the mask
                // already match theirs.
                rec->pads[p] = *pad;
            }
        }
        rec->prev_time = frame_time;
        rec->prev_pointer_x = frame->pointer_x;
        rec->prev_pointer_y = frame->pointer_y;
        rec->prev_focus_lost = focus_lost;
        rec->has_prev = 1;
    }

    // By now the time table, pads and previous values include a record that will not reach the
    // file. Later records would be differences against a state the reader never sees, so recording
    // ends here.
    if (e.overflowed) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_FRAME_OVERFLOWED_BYTE_ENCODE, rec->frames, INPUT_RECORDING_ENCODE_BYTES);
        // The run that ended before this frame still belongs in the file.
        if (record_start) os_append_write(rec->file, rec->buffer, record_start);
        rec->length = 0;
        input_recording_close(rec);
        return;
    }
    // The length is 0 while a run is still growing. Whenever there are bytes to write the run has
    // just been reset, so the close on failure does not add a run byte after them.
    if (rec->length && !os_append_write(rec->file, rec->buffer, rec->length)) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_WRITE_FAILED_FRAME_STOPPING, rec->frames);
        rec->length = 0;
        input_recording_close(rec);
        return;
    }
    rec->length = 0;
    rec->frames++;
}

// Writes the run still being counted, without which a recording that ends in idle frames would
// replay too short. A second call returns at once because open is cleared.
void input_recording_close(InputRecorder* rec) {
    if (!rec || !rec->open) return;
    if (rec->run) {
        u8 run = (u8)(INPUT_RECORD_RUN | rec->run);
        os_append_write(rec->file, &run, 1);
        rec->run = 0;
    }
    recorder_stop(rec);
    QV_INFO("engine", INPUT_RECORDING_MSG_FRAMES_WRITTEN, rec->frames);
}

// ---------------------------------------------------------------------------
// Reader

struct Decoder {
    InputReplay* rep;
    // Once set, every further take fails and the number readers return 0, so a group of fields can
    // be read in a row and checked once.
    b32 bad;
};

// Returns a pointer to the next size bytes and steps past them, or null when fewer are left.
// Comparing with the remainder avoids an overflow in pos + size. The pointer leads into the
// replay's data, which replay_fill may move, so the bytes must be used or copied before the next
// record. A size of 0 still gives a non-null pointer unless the record is already bad.
static const u8* take(Decoder* d, u64 size) {
    InputReplay* rep = d->rep;
    if (d->bad || size > rep->size - rep->pos) {
        d->bad = 1;
        return nullptr;
    }
    const u8* p = rep->data + rep->pos;
    rep->pos += size;
    return p;
}

static u8 take_u8(Decoder* d) {
    const u8* p = take(d, 1);
    return p ? *p : 0;
}

static u16 take_u16(Decoder* d) {
    u16 v = 0;
    const u8* p = take(d, 2);
    // The position can be odd, so the value is copied out and not read through a cast pointer.
    if (p) memcpy(&v, p, 2);
    return v;
}

static u32 take_u32(Decoder* d) {
    u32 v = 0;
    const u8* p = take(d, 4);
    if (p) memcpy(&v, p, 4);
    return v;
}

static f32 take_f32(Decoder* d) {
    f32 v = 0;
    const u8* p = take(d, 4);
    if (p) memcpy(&v, p, 4);
    return v;
}

// Reads what put_event wrote. Text is copied into the replay's buffer for this slot, the event's
// index in the frame, so several text events in one frame do not overwrite each other. The pointer
// in the event is good only until a later frame uses that slot.
static void take_event(Decoder* d, InputEvent* ev, u32 slot) {
    InputReplay* rep = d->rep;
    memset(ev, 0, sizeof(*ev));
    u8 type = take_u8(d);
    // The payload's length depends on the type, so after an unknown type the rest of the record
    // could not be located.
    if (type > INPUT_EVENT_TEXT) d->bad = 1;
    if (d->bad) return;
    ev->type = type;
    switch (type) {
        case INPUT_EVENT_KEY_DOWN:
        case INPUT_EVENT_KEY_UP:
            ev->key = take_u8(d);
            if (ev->key >= INPUT_RECORDING_KEY_COUNT) d->bad = 1;
            break;
        case INPUT_EVENT_TOUCH_BEGIN:
        case INPUT_EVENT_TOUCH_END:
        case INPUT_EVENT_TOUCH_MOVE:
            ev->touch_id = take_u32(d);
            ev->x = take_f32(d);
            ev->y = take_f32(d);
            break;
        case INPUT_EVENT_SCROLL:
            ev->scroll_x = take_f32(d);
            ev->x = take_f32(d);
            break;
        case INPUT_EVENT_CHAR:
            ev->codepoint = take_u32(d);
            break;
        case INPUT_EVENT_TEXT: {
            u16 length = take_u16(d);
            // Tested before the copy, which writes length bytes and a terminator into the slot's
            // buffer. The file itself holds no terminator.
            if (length > INPUT_RECORDING_TEXT_MAX) {
                d->bad = 1;
                break;
            }
            const u8* bytes = take(d, length);
            if (!bytes) break;
            char* text = rep->text[slot];
            memcpy(text, bytes, length);
            text[length] = 0;
            ev->text = text;
            ev->tag = (i32)take_u32(d);
            ev->extra = take_u32(d);
            break;
        }
        default:
            break;
    }
}

// Fills in the values that last from frame to frame. Delta and events are not touched here: they
// are decoded straight into the frame, and in a repeated frame they stay zero.
static void replay_emit(InputReplay* rep, InputFrame* frame, f32* frame_time) {
    frame->pointer_x = rep->pointer_x;
    frame->pointer_y = rep->pointer_y;
    frame->focus_lost = rep->focus_lost;
    memcpy(frame->pads, rep->pads, sizeof(frame->pads));
    *frame_time = rep->time;
    rep->frames++;
}

// Keeps a whole record ahead of the read position while the file has more: what is left moves to
// the front of the window and the file's next bytes are read after it.
static void replay_fill(InputReplay* rep) {
    // Does nothing for a replay from memory, which has no window. Otherwise it refills only when
    // less than the writer's largest possible output for one frame is left, so take does not run
    // short in the middle of an intact record.
    if (!rep->window || rep->file_ended || rep->size - rep->pos >= INPUT_RECORDING_ENCODE_BYTES) return;
    const u64 left = rep->size - rep->pos;
    // The old and new places can overlap, which memcpy does not allow.
    memmove(rep->window, rep->window + rep->pos, left);
    const u32 want = (u32)(INPUT_REPLAY_WINDOW_BYTES - left);
    const u32 got = os_read_file_range(rep->path, rep->file_pos, want, rep->window + left);
    rep->size = left + got;
    rep->pos = 0;
    rep->file_pos += got;
    // A short read is taken as the end of the file, and no more reads are tried.
    if (got < want) rep->file_ended = 1;
}

// Checks the header at the start of the bytes held; path is what the messages call the recording.
static b32 replay_start(InputReplay* rep, const char* path) {
    // An unreadable file also ends up here, since the first fill then leaves too few bytes.
    if (rep->size < INPUT_RECORDING_HEADER_BYTES) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_REPLAY_COULD_NOT_READ, path);
        return 0;
    }
    InputRecordingHeader header;
    memcpy(&header, rep->data, sizeof(header));
    if (header.magic != INPUT_RECORDING_MAGIC) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_REPLAY_NOT_RECORDING, path);
        return 0;
    }
    if (header.version != INPUT_RECORDING_VERSION) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_REPLAY_VERSION_BUILD_READS, path, header.version,
                 INPUT_RECORDING_VERSION);
        return 0;
    }
    // Event sizes must match exactly, but a recording made with fewer keys is accepted; only a
    // larger key count is refused.
    if (header.event_size != INPUT_RECORDING_EVENT_SIZE || header.key_count > INPUT_RECORDING_KEY_COUNT) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_REPLAY_RECORDED_AGAINST_DIFFERENT, path, header.event_size,
                 INPUT_RECORDING_EVENT_SIZE, header.key_count, INPUT_RECORDING_KEY_COUNT);
        return 0;
    }
    rep->pos = INPUT_RECORDING_HEADER_BYTES;
    rep->header = header;
    // Set only after all checks, so input_replay_next returns 0 on a replay that failed to open.
    rep->open = 1;
    QV_INFO("engine", INPUT_RECORDING_MSG_REPLAY_X_DPR_LANES, path, header.width, header.height, header.dpr,
            header.lanes);
    return 1;
}

// A single allocation holds the read window followed by a copy of the path with its terminator.
// The copy is kept because replay_fill reads the file by path each time, long after the caller's
// string may be gone.
b32 input_replay_open(InputReplay* rep, const char* path, Allocator* allocator) {
    memset(rep, 0, sizeof(*rep));
    const u64 path_len = path ? strlen(path) : 0;
    u8* window = path && allocator ? (u8*)allocator->alloc(allocator->user, INPUT_REPLAY_WINDOW_BYTES + path_len + 1,
                                                           16, 0)
                                   : nullptr;
    if (!window) {
        QV_ERROR("engine", INPUT_RECORDING_MSG_REPLAY_COULD_NOT_READ, path);
        return 0;
    }
    rep->window = window;
    rep->data = window;
    rep->path = (char*)window + INPUT_REPLAY_WINDOW_BYTES;
    memcpy(rep->path, path, path_len + 1);
    replay_fill(rep);
    return replay_start(rep, path);
}

// The bytes are not copied and must outlive the replay. Null data counts as size 0 and fails the
// header check.
b32 input_replay_open_memory(InputReplay* rep, const void* data, u64 size) {
    memset(rep, 0, sizeof(*rep));
    rep->data = (const u8*)data;
    rep->size = data ? size : 0;
    return replay_start(rep, "memory");
}

// Produces the next frame and its time and returns 1, or returns 0 at the end of the stream or at
// a damaged record. After such a 0, ended makes all later calls return 0 as well.
b32 input_replay_next(InputReplay* rep, InputFrame* frame, f32* frame_time) {
    if (!rep || !rep->open || rep->ended) return 0;
    memset(frame, 0, sizeof(*frame));
    // Frames left over from a run are served without reading any bytes.
    if (rep->repeat) {
        rep->repeat--;
        replay_emit(rep, frame, frame_time);
        return 1;
    }
    replay_fill(rep);
    if (rep->pos >= rep->size) {
        QV_INFO("engine", INPUT_RECORDING_MSG_REPLAY_STREAM_EXHAUSTED_AFTER, rep->frames);
        rep->ended = 1;
        return 0;
    }

    Decoder d = {rep, 0};
    u8 control = take_u8(&d);
    if (control & INPUT_RECORD_RUN) {
        // The low seven bits count the frames of the run including this one: 5 gives one frame now
        // and leaves 4 in repeat.
        u32 n = control & 0x7Fu;
        if (n == 0) {
            rep->ended = 1;
            return 0;
        }
        rep->repeat = n - 1;
        replay_emit(rep, frame, frame_time);
        return 1;
    }

    if (control & 0x40u) d.bad = 1;
    if (!d.bad && (control & INPUT_RECORD_TIME)) {
        u8 index = take_u8(&d);
        if (index == 0xFF) {
            // The negated test catches NaN, for which every comparison is false. Infinity passes
            // it, but infinity minus infinity is NaN, which is not equal to 0.
            f32 t = take_f32(&d);
            // No frame takes a negative or endless time, and NaN is no time at all: such a record
            // is damaged, and the engine clock never sees it.
            if (!(t >= 0.0f) || t - t != 0.0f) d.bad = 1;
            if (!d.bad) {
                time_table_add(rep->times, &rep->time_count, &rep->time_ring, t);
                rep->time = t;
            }
        } else if (index < rep->time_count) {
            // A hit leaves the table as it is, just as in the writer.
            rep->time = rep->times[index];
        } else {
            d.bad = 1;
        }
    }
    if (!d.bad && (control & INPUT_RECORD_POINTER)) {
        rep->pointer_x = take_f32(&d);
        rep->pointer_y = take_f32(&d);
    }
    if (!d.bad && (control & INPUT_RECORD_DELTA)) {
        frame->delta_x = take_f32(&d);
        frame->delta_y = take_f32(&d);
    }
    // The flag has no payload: the writer sets it only when the focus value flips, so toggling is
    // enough.
    if (!d.bad && (control & INPUT_RECORD_FOCUS)) rep->focus_lost ^= 1u;
    if (!d.bad && (control & INPUT_RECORD_EVENTS)) {
        u8 count = take_u8(&d);
        // Checked before the loop so that a damaged count cannot run past the frame's event array.
        if (count > INPUT_MAX_EVENTS) d.bad = 1;
        for (u32 i = 0; i < count && !d.bad; i++) take_event(&d, &frame->events[i], i);
        if (!d.bad) frame->event_count = count;
    }
    if (!d.bad && (control & INPUT_RECORD_PADS)) {
        u8 mask = take_u8(&d);
        for (u32 p = 0; p < INPUT_MAX_PADS && !d.bad; p++) {
            if (!(mask & (1u << p))) continue;
            InputPadFrame pad;
            pad.connected = take_u32(&d);
            pad.buttons = take_u32(&d);
            pad.lx = take_f32(&d);
            pad.ly = take_f32(&d);
            pad.rx = take_f32(&d);
            pad.ry = take_f32(&d);
            pad.lt = take_f32(&d);
            pad.rt = take_f32(&d);
            // Stored only when all eight fields were read, so a truncated record leaves no
            // half-filled pad.
            if (!d.bad) rep->pads[p] = pad;
        }
    }
    if (d.bad) {
        QV_WARN("engine", INPUT_RECORDING_MSG_REPLAY_TRUNCATED_RECORD_FRAME, rep->frames);
        rep->ended = 1;
        // Events and motion decoded before the damage was found are wiped, so the caller does not
        // see part of a frame.
        memset(frame, 0, sizeof(*frame));
        return 0;
    }
    replay_emit(rep, frame, frame_time);
    return 1;
}

// Only forgets the pointers. The window stays with the allocator it came from, and data passed to
// input_replay_open_memory stays with its owner.
void input_replay_close(InputReplay* rep) {
    if (!rep) return;
    rep->open = 0;
    rep->data = nullptr;
    rep->window = nullptr;
    rep->path = nullptr;
    rep->size = 0;
    rep->pos = 0;
}
