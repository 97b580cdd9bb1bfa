// Splat import: PLY and SPZ parsing, row conversion, and the lane-stepped job (decode, Morton
// order by a four-pass radix sort, chunk packing, orientation, cache write).
#include "qv/src/engine/rendering/features/splat_import.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/crc32.h"
#include "qv/src/lib/formats/zip.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/shared_funcs.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"

// Turns a PLY or SPZ file into packed splat chunks through a state machine that several threads,
// called lanes, advance together with splat_import_step. Lane 0 does the file work and proposes
// the next state, row count and cursor in next_ fields; the per-splat and per-chunk loops are
// shared out through lane_range. The proposals are published between the two lane_sync calls that
// end a step, so the lanes work from one state throughout it. A valid cache goes from opening to
// loading to done; otherwise rows are decoded, sorted, packed and oriented in turn.
#define TAG "rendering"

// decode_ply_row addresses these by position: 0-2 position, 3-5 colour, 6 opacity, 7-9 log scale,
// 10-13 rotation with w first. Reordering the names means changing those indices too.
static const char* const kRequired[14] = {"x",       "y",       "z",       "f_dc_0",  "f_dc_1", "f_dc_2", "opacity",
                                          "scale_0", "scale_1", "scale_2", "rot_0",   "rot_1",  "rot_2",  "rot_3"};


// A zero size is raised to one byte, so an empty request is not confused with a failed one.
static void* job_alloc(Allocator* a, u64 size) { return a->alloc(a->user, size ? size : 1, 16, 1); }

// ---------------------------------------------------------------------------
// PLY header

struct Token {
    // Points into the header bytes and has no terminator, so compare it through token_is and its
    // length.
    const char* s;
    u32 n;
};

static b32 token_is(Token t, const char* word) { return t.n == strlen(word) && memcmp(t.s, word, t.n) == 0; }

// Splits a line into up to 4 space-separated tokens; the count.
static u32 split_line(const char* line, u32 len, Token* out) {
    u32 count = 0, i = 0;
    while (i < len && count < 4) {
        while (i < len && line[i] == ' ') ++i;
        if (i >= len) break;
        const u32 start = i;
        while (i < len && line[i] != ' ') ++i;
        out[count++] = {line + start, i - start};
    }
    return count;
}

// Accepts plain digits only; a sign, a space or an empty token fails and leaves the output
// untouched. The limit of 19 digits rules out overflow, because 9999999999999999999 still fits in
// 64 bits.
static b32 parse_decimal(Token t, u64* out) {
    if (t.n == 0 || t.n > 19) return 0;
    u64 v = 0;
    for (u32 i = 0; i < t.n; ++i) {
        if (t.s[i] < '0' || t.s[i] > '9') return 0;
        v = v * 10 + (u64)(t.s[i] - '0');
    }
    *out = v;
    return 1;
}

// Reads the header line by line and records where each wanted property sits in a vertex row. The
// end_header line must lie within the bytes given, which for open_source is the first read of the
// file. Lines with an unknown keyword, such as comments, are passed over.
b32 splat_ply_parse_header(const u8* bytes, u64 size, SplatPlyLayout* out) {
    memset(out, 0, sizeof *out);
    // Zero is a valid property index, so -1 marks a property that was not declared.
    for (i32& r : out->required) r = -1;
    for (i32& r : out->f_rest) r = -1;
    u64 pos = 0;
    b32 first = 1, in_vertex = 0, seen_vertex = 0;
    while (pos < size) {
        u64 end = pos;
        while (end < size && bytes[end] != '\n') ++end;
        if (end >= size) break;  // no line feed: the header does not end in these bytes
        u64 len = end - pos;
        // Accepts headers with CR LF line ends; otherwise the CR would become part of the last
        // token and break its comparison.
        if (len > 0 && bytes[pos + len - 1] == '\r') --len;
        Token t[4];
        const u32 nt = split_line((const char*)bytes + pos, (u32)len, t);
        pos = end + 1;
        if (first) {
            if (nt == 0 || !token_is(t[0], "ply")) {
                QV_ERROR(TAG, SPLAT_MSG_NOT_PLY);
                return 0;
            }
            first = 0;
            continue;
        }
        if (nt == 0) continue;
        if (token_is(t[0], "format")) {
            if (nt < 2 || !token_is(t[1], "binary_little_endian")) {
                QV_ERROR(TAG, SPLAT_MSG_PLY_FORMAT);
                return 0;
            }
        } else if (token_is(t[0], "element")) {
            in_vertex = nt >= 2 && token_is(t[1], "vertex");
            if (in_vertex) {
                u64 count = 0;
                if (nt < 3 || !parse_decimal(t[2], &count) || count > 0xFFFFFFFFull) {
                    QV_ERROR(TAG, SPLAT_MSG_PLY_VERTEX_COUNT);
                    return 0;
                }
                out->vertex_count = (u32)count;
                seen_vertex = 1;
            } else if (!seen_vertex) {
                // Rows of an element declared first would come before the vertex rows.
                u64 count = 0;
                // An earlier element is accepted when its count is 0, since it then adds no bytes
                // ahead of the vertices.
                if (nt < 3 || !parse_decimal(t[2], &count) || count != 0) {
                    QV_ERROR(TAG, SPLAT_MSG_PLY_ROWS_BEFORE_VERTICES, nt >= 2 ? fmt_str(t[1].s, t[1].n) : fmt_arg(""));
                    return 0;
                }
            }
        } else if (token_is(t[0], "property")) {
            // The type is tested before the element, so a list or integer property is refused even
            // outside the vertex element. Within a vertex row this makes a property 4 bytes wide,
            // which is what lets an index serve as an offset.
            if (nt < 2 || !(token_is(t[1], "float") || token_is(t[1], "float32"))) {
                QV_ERROR(TAG, SPLAT_MSG_PLY_PROPERTY_TYPE);
                return 0;
            }
            if (!in_vertex) continue;  // another element's rows are not part of the vertex row
            // Counted before the name is looked at: an unused property such as nx still takes 4
            // bytes and shifts those after it.
            const i32 index = (i32)out->property_count++;
            if (nt < 3) continue;
            for (u32 k = 0; k < 14; ++k)
                if (token_is(t[2], kRequired[k])) out->required[k] = index;
            if (t[2].n > 7 && memcmp(t[2].s, "f_rest_", 7) == 0) {
                u64 n = 0;
                if (parse_decimal({t[2].s + 7, t[2].n - 7}, &n) && n < SPLAT_SH_COEFFS) {
                    out->f_rest[n] = index;
                    // This is the highest index plus one, not the number of names seen. With only
                    // f_rest_0 and f_rest_8 declared it is 9, and the gaps stay -1 and decode as
                    // zero.
                    if (out->f_rest_count < n + 1) out->f_rest_count = (u32)n + 1;
                }
            }
        } else if (token_is(t[0], "end_header")) {
            // The rows begin right after the line feed of end_header. With 62 properties a row is
            // 248 bytes.
            out->data_offset = (u32)pos;
            out->row_size = 4 * out->property_count;
            return 1;
        }
    }
    // If first is still set, no complete line was found at all, so the bytes are reported as not
    // being a PLY file.
    QV_ERROR(TAG, first ? SPLAT_MSG_NOT_PLY : SPLAT_MSG_PLY_NO_END);
    return 0;
}

// Checks the parsed layout against the real file size before memory is sized from it. Once the 14
// names are present, row_size is at least 56, so step_decode can divide by it.
b32 splat_ply_check(const SplatPlyLayout* layout, u64 file_size, u32* degree_out) {
    for (i32 r : layout->required)
        if (r < 0) {
            QV_ERROR(TAG, SPLAT_MSG_PLY_MISSING);
            return 0;
        }
    if (layout->vertex_count == 0) {
        QV_ERROR(TAG, SPLAT_MSG_PLY_ZERO);
        return 0;
    }
    const u64 need = (u64)layout->vertex_count * layout->row_size;
    // The subtraction wraps when the file is shorter than its header, which is why the next
    // condition tests that case first and the message prints 0 for it.
    const u64 have = file_size - layout->data_offset;
    if (file_size < layout->data_offset || have < need) {
        QV_ERROR(TAG, SPLAT_MSG_PLY_TRUNCATED, need, file_size < layout->data_offset ? 0ull : have);
        return 0;
    }
    const u32 n = layout->f_rest_count;
    // Three colour channels need 9, 24 and 45 coefficients for degrees 1, 2 and 3. A count between
    // two steps rounds down: 30 gives degree 2, and only the first 24 are used.
    const u32 degree = n >= 45 ? 3 : n >= 24 ? 2 : n >= 9 ? 1 : 0;
    QV_INFO(TAG, SPLAT_MSG_PLY_DEGREE, n, degree);
    *degree_out = degree;
    return 1;
}

// ---------------------------------------------------------------------------
// SPZ

b32 splat_spz_inflate(const u8* file, u64 size, Allocator* allocator, u8** data_out, u32* size_out) {
    *data_out = nullptr;
    *size_out = 0;
    if (size < 8) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_NOT_GZIP);
        return 0;
    }
    if (memcmp(file, "NGSP", 4) == 0) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_ZSTD, read_u32_le(file + 4));
        return 0;
    }
    // A gzip file has at least a 10-byte header and an 8-byte trailer, so 18 bytes is the least
    // accepted. That also makes the reads of bytes 10 and 11 below stay in range.
    if (size <= 17 || file[0] != 31 || file[1] != 139 || file[2] != 8) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_NOT_GZIP);
        return 0;
    }
    const u8 flags = file[3];
    u64 pos = 10;
    if (flags & 4) {  // FEXTRA
        // The extra field starts with its own 2-byte length, placed after the fixed 10 bytes. A
        // length of 5 moves pos to 17.
        pos = 12 + ((u64)file[10] | (u64)file[11] << 8);
    }
    static const u8 kSkipped[2] = {8, 16};
    for (u8 bit : kSkipped) {  // FNAME, FCOMMENT: up to and including the zero byte
        if (!(flags & bit)) continue;
        while (pos < size && file[pos] != 0) ++pos;
        // Without a closing zero byte pos ends beyond size. That is left for the check after the
        // optional fields to catch.
        ++pos;
    }
    if (flags & 2) pos += 2;  // FHCRC
    // The first test must come first: with pos beyond size the subtraction would wrap to a huge
    // value and pass.
    if (pos > size || size - pos < 8) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_GZIP_HEADER);
        return 0;
    }
    // The last 8 bytes hold the checksum and then the size of the uncompressed data, both
    // little-endian.
    const u32 want_crc = read_u32_le(file + size - 8);
    const u32 out_size = read_u32_le(file + size - 4);
    if (out_size == 0) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_ZERO);
        return 0;
    }
    // The size comes from the file itself, so it is capped before it is used for an allocation.
    if (out_size > SPLAT_SPZ_MAX_UNCOMPRESSED) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_TOO_LARGE, out_size, SPLAT_MAX_SPLATS);
        return 0;
    }
    const u64 deflate_size = size - 8 - pos;
    u8* out = (u8*)allocator->alloc(allocator->user, out_size, 16, 0);
    if (!out || deflate_size > 0xFFFFFFFFull || !zip_inflate_raw(out, out_size, file + pos, (u32)deflate_size)) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_INFLATE);
        return 0;
    }
    if (crc32(out, out_size, 0) != want_crc) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_CRC);
        return 0;
    }
    *data_out = out;
    *size_out = out_size;
    return 1;
}

// Checks the 16-byte header and works out where each attribute array starts. The layout holds
// pointers into data, so that buffer must outlive the decoding. Only degree 0 is accepted, which
// is why open_source sets sh_degree to 0 for this format.
b32 splat_spz_parse(const u8* data, u32 size, SplatSpzLayout* out) {
    memset(out, 0, sizeof *out);
    if (size < 16) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_HEADER);
        return 0;
    }
    if (read_u32_le(data) != 0x5053474Eu) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_MAGIC);
        return 0;
    }
    const u32 version = read_u32_le(data + 4);
    if (version != 2 && version != 3) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_VERSION, version);
        return 0;
    }
    const u32 count = read_u32_le(data + 8);
    const u8 degree = data[12], fractional = data[13], flags = data[14];
    if (degree != 0) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_DEGREE, (u32)degree);
        return 0;
    }
    const u32 rot = version == 2 ? 3 : 4;
    // A point takes 9 bytes of position, 1 of alpha, 3 of colour and 3 of scale, plus its
    // rotation. At version 3, 1000 points need 20000 bytes. The 64-bit product cannot overflow for
    // a 32-bit count.
    const u64 need = (u64)count * (16 + rot);
    if ((u64)size - 16 < need) {
        QV_ERROR(TAG, SPLAT_MSG_SPZ_PAYLOAD, need, (u64)size - 16);
        return 0;
    }
    out->positions = data + 16;
    // The arrays lie back to back, so each start depends on the one before and this order is the
    // file's order.
    out->alphas = out->positions + (u64)count * 9;
    out->colours = out->alphas + count;
    out->scales = out->colours + (u64)count * 3;
    out->rotations = out->scales + (u64)count * 3;
    out->rotation_size = rot;
    out->point_count = count;
    out->version = version;
    // Positions are fixed point: with 12 fractional bits the scale is 1/4096, so a stored 4096
    // means 1.0.
    out->position_scale = ldexpf(1.0f, -(i32)fractional);
    out->antialiased = flags & 1;
    return 1;
}

// ---------------------------------------------------------------------------
// Row conversion

// Source rotation (w, x, y, z), normalised, preceded by the half turn about X, in (x, y, z, w).
static void convert_rotation(f32 w, f32 x, f32 y, f32 z, f32 out[4]) {
    const f32 len = sqrtf(w * w + x * x + y * y + z * z);
    // Written as a negated test so that a NaN length also falls back to the identity rotation, as
    // a zero length does.
    if (!(len > 0.0f)) {
        w = 1.0f;
        x = y = z = 0.0f;
    } else {
        w /= len;
        x /= len;
        y /= len;
        z /= len;
    }
    // This is the product i * q, with the half turn on the left. The identity becomes (1, 0, 0,
    // 0). It matches the negated y and z of the positions, so changing one without the other would
    // turn splats against their own centres.
    out[0] = w;
    out[1] = -z;
    out[2] = y;
    out[3] = -x;
}

// Converts one row into the per-splat arrays at index i. It writes nothing shared between rows, so
// lanes can decode different rows at once. The row's bytes must already have arrived, which
// step_decode ensures through rows_available.
static void decode_ply_row(SplatImport* job, u32 i) {
    const u8* row = job->source + job->ply.data_offset + (u64)i * job->ply.row_size;
    auto prop = [&](i32 index) {
        f32 v;
        // Copied rather than read through a float pointer, because the header can have any length
        // and leave the rows unaligned.
        memcpy(&v, row + 4 * (u32)index, 4);
        return v;
    };
    const i32* r = job->ply.required;
    f32* p = job->positions + 3 * (u64)i;
    p[0] = prop(r[0]);
    p[1] = -prop(r[1]);
    p[2] = -prop(r[2]);
    f32* s = job->log_scales + 3 * (u64)i;
    for (u32 a = 0; a < 3; ++a) s[a] = prop(r[7 + a]);
    // The zero-order coefficient is scaled by the constant harmonic 0.2820948 and centred on 0.5,
    // so a stored 0 gives mid grey.
    const f32 colour[3] = {0.2820948f * prop(r[3]) + 0.5f, 0.2820948f * prop(r[4]) + 0.5f, 0.2820948f * prop(r[5]) + 0.5f};
    // PLY opacity is stored before the sigmoid: 0 becomes 0.5. The scales stay logarithmic in this
    // step.
    const f32 opacity = 1.0f / (1.0f + expf(-prop(r[6])));
    f32 q[4];
    convert_rotation(prop(r[10]), prop(r[11]), prop(r[12]), prop(r[13]), q);
    job->prepared[i] = splat_prepare_record(opacity, q, colour);
    if (job->sh_degree > 0) {
        f32 f[SPLAT_SH_COEFFS];
        for (u32 k = 0; k < job->sh_coeff_count; ++k) f[k] = job->ply.f_rest[k] >= 0 ? prop(job->ply.f_rest[k]) : 0.0f;
        splat_pack_sh(f, job->sh_coeff_count, job->sh + (u64)i * SPLAT_SH_BYTES);
    }
}

static i32 rd_i24(const u8* p) {
    i32 v = (i32)((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16);
    // Bit 23 is the sign. The bytes FF FF FF read as 16777215, and subtracting 16777216 gives -1.
    return (v & 0x800000) ? v - 0x1000000 : v;
}

// Produces the same arrays as decode_ply_row, so the later steps need not know the source format.
// It writes no harmonics, since this format is accepted at degree 0 only.
static void decode_spz_point(SplatImport* job, u32 i) {
    const SplatSpzLayout* z = &job->spz;
    f32* p = job->positions + 3 * (u64)i;
    const u8* pp = z->positions + 9 * (u64)i;
    p[0] = (f32)rd_i24(pp) * z->position_scale;
    p[1] = -((f32)rd_i24(pp + 3) * z->position_scale);
    p[2] = -((f32)rd_i24(pp + 6) * z->position_scale);
    f32* s = job->log_scales + 3 * (u64)i;
    // Scales are log values in steps of 1/16 starting at -10: byte 0 gives -10, 160 gives 0 and
    // 255 gives 5.9375.
    for (u32 a = 0; a < 3; ++a) s[a] = (f32)z->scales[3 * (u64)i + a] / 16.0f - 10.0f;
    f32 colour[3];
    // Combines unpacking the byte to a coefficient with the coefficient-to-colour step used for
    // PLY. Results run from about -0.44 to 1.44, with 0.5 at the middle of the byte range.
    for (u32 a = 0; a < 3; ++a) colour[a] = (f32)z->colours[3 * (u64)i + a] * 0.0073750275f - 0.44031602f;
    // Alpha is already linear here, so it is divided by 255 and takes no sigmoid.
    const f32 opacity = (f32)z->alphas[i] * 0.003921569f;
    const u8* rp = z->rotations + (u64)z->rotation_size * i;
    f32 c[4];  // x, y, z, w
    if (z->rotation_size == 3) {
        f32 sum = 0.0f;
        for (u32 a = 0; a < 3; ++a) {
            c[a] = (f32)rp[a] * 0.007843138f - 1.0f;
            sum += c[a] * c[a];
        }
        // The fourth component follows from unit length and is taken as positive. Rounding can
        // push the sum just above 1, and the clamp keeps the root from turning into NaN.
        c[3] = sqrtf(fmaxf(0.0f, 1.0f - sum));
    } else {
        const u32 bits = read_u32_le(rp);
        // The top two bits name the component that was left out because it is the largest. The
        // other three take 10 bits each: a sign and a 9-bit magnitude, where 511 maps to about
        // 0.7071, the most a non-largest component can reach.
        const u32 largest = bits >> 30;
        u32 shift = 0;
        f32 sum = 0.0f;
        // The lowest field belongs to the highest remaining index. With w left out, bits 0-9 hold
        // z, 10-19 hold y and 20-29 hold x. The skipped component must not advance shift.
        for (i32 k = 3; k >= 0; --k) {
            if ((u32)k == largest) continue;
            const u32 field = (bits >> shift) & 1023u;
            const f32 v = (f32)(field & 511u) * 0.0013837706f;
            c[k] = (field & 512u) ? -v : v;
            sum += c[k] * c[k];
            shift += 10;
        }
        c[largest] = sqrtf(fmaxf(0.0f, 1.0f - sum));
    }
    f32 q[4];
    convert_rotation(c[3], c[0], c[1], c[2], q);
    job->prepared[i] = splat_prepare_record(opacity, q, colour);
}

// ---------------------------------------------------------------------------
// Asynchronous reader (lane 0)

static void job_fail(SplatImport* job) { job->next_state = SPLAT_IMPORT_FAILED; }

// Failure is sticky: a read error earlier in the same step is not overwritten by a later success.
static void set_next(SplatImport* job, u32 state) {
    if (job->next_state != SPLAT_IMPORT_FAILED) job->next_state = state;
}

// Sets up the bookkeeping for reading a whole file into target; reader_pump issues the requests.
// The path and the buffer are kept as pointers and must stay valid while reads are in flight.
void splat_import_reader_start(SplatImport* job, const char* path, u8* target, u64 size) {
    job->read_path = path;
    job->read_target = target;
    job->read_size = size;
    job->read_next = 0;
    job->read_received = 0;
    job->read_available = 0;
    // Rounds up so a last partial piece gets its own flag: two and a half pieces need three flags.
    const u64 pieces = (size + SPLAT_IMPORT_READ_BYTES - 1) / SPLAT_IMPORT_READ_BYTES;
    job->read_done = (u8*)job_alloc(job->allocator, pieces);
}

// Clears each handle after releasing it, so calling this again, as a cancel after a failure does,
// has no effect.
static void reader_release(SplatImport* job) {
    for (SplatImportRead& r : job->reads)
        if (r.handle) {
            os_read_file_release(r.handle);
            r.handle = nullptr;
        }
}

// Called once per step by lane 0, and it does not wait for data. It fills idle slots with the next
// ranges, collects the requests that have finished, then moves the contiguous front forward.
static void reader_pump(SplatImport* job) {
    if (!job->read_target) return;
    for (SplatImportRead& r : job->reads) {
        if (r.handle || job->read_next >= job->read_size) continue;
        const u64 rest = job->read_size - job->read_next;
        const u32 len = (u32)(rest < SPLAT_IMPORT_READ_BYTES ? rest : SPLAT_IMPORT_READ_BYTES);
        r.handle = os_start_read_file_range(job->read_path, job->read_next, len, job->read_target + job->read_next);
        if (!r.handle) {
            QV_ERROR(TAG, SPLAT_MSG_ASYNC_FAILED, job->read_path);
            job_fail(job);
            return;
        }
        r.offset = job->read_next;
        r.length = len;
        // Requests start at multiples of the piece size, so offset divided by that size gives the
        // index into read_done.
        job->read_next += len;
    }
    for (SplatImportRead& r : job->reads) {
        if (!r.handle) continue;
        const u32 s = os_read_file_poll(r.handle);
        if (s == OS_FILE_READ_PENDING) continue;
        // The byte count must be taken before the handle is released on the next line.
        const u32 got = s == OS_FILE_READ_DONE ? os_read_file_transferred(r.handle) : 0;
        os_read_file_release(r.handle);
        r.handle = nullptr;
        if (s != OS_FILE_READ_DONE) {
            QV_ERROR(TAG, SPLAT_MSG_ASYNC_FAILED, job->read_path);
            job_fail(job);
            continue;
        }
        if (got != r.length) {
            QV_ERROR(TAG, SPLAT_MSG_ASYNC_SHORT, job->read_path);
            job_fail(job);
            continue;
        }
        job->read_received += got;
        job->read_done[r.offset / SPLAT_IMPORT_READ_BYTES] = 1;
    }
    // Reads may finish out of order, so read_available covers only the unbroken prefix. With
    // pieces 0 and 2 done it stops after piece 0; when piece 1 lands it jumps past piece 2.
    // read_received counts the bytes regardless of order.
    while (job->read_available < job->read_size && job->read_done[job->read_available / SPLAT_IMPORT_READ_BYTES]) {
        const u64 next = job->read_available + SPLAT_IMPORT_READ_BYTES;
        job->read_available = next < job->read_size ? next : job->read_size;
    }
}

// ---------------------------------------------------------------------------
// Opening (lane 0)

b32 splat_import_size_check(u32 splat_count, b32 has_sh, SplatSceneSizes* out) {
    *out = splat_scene_sizes(splat_count, has_sh);
    if (!out->ok) {
        QV_ERROR(TAG, SPLAT_MSG_PAYLOAD_LIMIT, fmt_bytes(out->payload_size_wide), out->record_count);
        return 0;
    }
    if (out->block_count > SPLAT_MAX_BLOCKS) {
        QV_ERROR(TAG, SPLAT_MSG_BLOCK_CAP, out->block_count, SPLAT_MAX_BLOCKS);
        return 0;
    }
    return 1;
}

// Lays out the payload behind the header as block ranges, chunk headers, records and then
// harmonics. The pointers lie inside output and are not separate allocations. Needs output, the
// three counts and sh_degree first; both the cache loader and open_source rely on this one layout.
void splat_import_set_sections(SplatImport* job) {
    u8* p = job->output + SPLAT_CACHE_HEADER_BYTES;
    job->ranges = (SplatLodRange*)p;
    p += (u64)job->block_count * sizeof(SplatLodRange);
    job->chunks = (SplatChunkHeader*)p;
    p += (u64)job->chunk_count * sizeof(SplatChunkHeader);
    job->records = (SplatPackedRecord*)p;
    p += (u64)job->record_count * sizeof(SplatPackedRecord);
    // A null sh_records tells step_pack that there are no harmonics to write.
    job->sh_records = job->sh_degree > 0 ? p : nullptr;
}

// Does the blocking part of an import on lane 0: reads the head of the file, validates it and
// makes the allocations before a row is decoded. SPZ is read and inflated whole here, while PLY
// rows arrive later through the reader.
static b32 open_source(SplatImport* job) {
    Allocator* a = job->allocator;
    const b32 spz = job->format == SPLAT_SRC_SPZ;
    // The whole SPZ file is fetched by one call with a 32-bit length, so 4 GiB and above is
    // refused.
    if (spz && job->file_size >= (1ull << 32)) {
        QV_ERROR(TAG, SPLAT_MSG_READ, job->path);
        return 0;
    }
    u8* file = (u8*)a->alloc(a->user, job->file_size ? job->file_size : 1, 16, 0);
    if (!file) {
        QV_ERROR(TAG, SPLAT_MSG_READ, job->path);
        return 0;
    }
    const u64 first = spz || job->file_size < SPLAT_IMPORT_HEADER_READ ? job->file_size : SPLAT_IMPORT_HEADER_READ;
    if (first == 0 || os_read_file_range(job->path, 0, (u32)first, file) != first) {
        QV_ERROR(TAG, SPLAT_MSG_READ, job->path);
        return 0;
    }
    if (spz) {
        u8* data;
        u32 size;
        if (!splat_spz_inflate(file, first, a, &data, &size) || !splat_spz_parse(data, size, &job->spz)) return 0;
        job->source = data;
        job->splat_count = job->spz.point_count;
        job->antialiased = job->spz.antialiased;
        job->sh_degree = 0;
    } else {
        if (!splat_ply_parse_header(file, first, &job->ply) || !splat_ply_check(&job->ply, job->file_size, &job->sh_degree))
            return 0;
        job->source = file;
        job->splat_count = job->ply.vertex_count;
    }
    // Indexed by degree; these are the same 9, 24 and 45 that splat_ply_check uses as thresholds.
    static const u32 kCoeffs[4] = {0, 9, 24, 45};
    job->sh_coeff_count = kCoeffs[job->sh_degree];
    for (u32 i = 0; i < SPLAT_SH_BYTES; ++i) job->sh_sign[i] = splat_sh_sign(i);
    SplatSceneSizes z;
    if (!splat_import_size_check(job->splat_count, job->sh_degree > 0, &z)) return 0;
    job->record_count = z.record_count;
    job->chunk_count = z.chunk_count;
    job->block_count = z.block_count;
    job->payload_size = z.payload_size;
    const u64 n = job->splat_count;
    job->positions = (f32*)job_alloc(a, n * 12);
    job->log_scales = (f32*)job_alloc(a, n * 12);
    job->prepared = (SplatPackedRecord*)job_alloc(a, n * sizeof(SplatPackedRecord));
    if (job->sh_degree > 0) job->sh = (u8*)job_alloc(a, n * SPLAT_SH_BYTES);
    for (u32 k = 0; k < 2; ++k) {
        job->keys[k] = (u32*)job_alloc(a, n * 4);
        job->indices[k] = (u32*)job_alloc(a, n * 4);
    }
    job->output = (u8*)job_alloc(a, (u64)job->payload_size + SPLAT_CACHE_HEADER_BYTES);
    if (!job->positions || !job->log_scales || !job->prepared || !job->keys[1] || !job->indices[1] || !job->output ||
        (job->sh_degree > 0 && !job->sh)) {
        QV_ERROR(TAG, SPLAT_MSG_READ, job->path);
        return 0;
    }
    splat_import_set_sections(job);
    // Block ranges depend on the splat count alone, so they can be written before a row is
    // decoded.
    splat_write_block_ranges(job->splat_count, job->ranges);
    if (spz) {
        // The inflated data is already in memory, so decoding need not wait for reads.
        job->next_rows_available = job->splat_count;
    } else {
        job->next_rows_available = 0;
        // Reads from byte 0 into the same buffer, covering the header again. That does no harm to
        // the layout, which holds offsets and indices rather than pointers into the text.
        splat_import_reader_start(job, job->path, file, job->file_size);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The job

SplatImport* splat_import_begin(const char* path, u32 format, Allocator* allocator) {
    if (!is_main_thread()) return nullptr;
    OsFileInfo info;
    os_file_stat(&info, path);
    if (!info.exists) {
        QV_ERROR(TAG, SPLAT_MSG_MISSING, path);
        return nullptr;
    }
    // Fields not set below, such as cursor and from_cache, are read later without another
    // assignment, so the job depends on this memory starting as zero.
    SplatImport* job = (SplatImport*)allocator->alloc(allocator->user, sizeof(SplatImport), 16, 1);
    if (!job) return nullptr;
    job->path = path;
    job->file_size = info.size;
    job->format = format == SPLAT_SRC_SPZ ? SPLAT_SRC_SPZ : format;
    job->state = job->next_state = SPLAT_IMPORT_OPENING;
    job->ok = 1;
    job->allocator = allocator;
    return job;
}

static void merge_bounds(SplatImport* job, u32 lanes, vec3* mn, vec3* mx) {
    b32 any = 0;
    *mn = *mx = {0, 0, 0};
    for (u32 l = 0; l < lanes; ++l) {
        // A lane that decoded no rows has no box. Merging its zeros would stretch the result to
        // the origin.
        if (!job->lane_has_bounds[l]) continue;
        if (!any) {
            *mn = job->lane_min[l];
            *mx = job->lane_max[l];
            any = 1;
            continue;
        }
        mn->x = fminf(mn->x, job->lane_min[l].x);
        mn->y = fminf(mn->y, job->lane_min[l].y);
        mn->z = fminf(mn->z, job->lane_min[l].z);
        mx->x = fmaxf(mx->x, job->lane_max[l].x);
        mx->y = fmaxf(mx->y, job->lane_max[l].y);
        mx->z = fmaxf(mx->z, job->lane_max[l].z);
    }
}

static u32 spread_bits(u32 v) {
    u32 out = 0;
    // Moves bit b to bit 3b, leaving two gaps for the other axes: 5, binary 101, becomes 65. Ten
    // bits per axis give a 30-bit key.
    for (u32 b = 0; b < 10; ++b) out |= ((v >> b) & 1u) << (3 * b);
    return out;
}

// Decodes one batch of the rows that have arrived, split among the lanes. If no new rows are
// ready, n is 0 and the step does nothing but pump the reader.
static void step_decode(SplatImport* job, ThreadContext* ctx) {
    if (ctx->lane == 0 && job->format != SPLAT_SRC_SPZ) {
        reader_pump(job);
        if (job->read_available > job->ply.data_offset) {
            // Division drops a row that has arrived only in part: 1000 bytes of 248-byte rows make
            // 4 rows. The test above keeps the subtraction from wrapping while the header is still
            // being read.
            const u64 rows = (job->read_available - job->ply.data_offset) / job->ply.row_size;
            // Goes to the next_ field because other lanes may be reading rows_available now. The
            // new rows are used from the next step on.
            job->next_rows_available = (u32)(rows < job->splat_count ? rows : job->splat_count);
        }
    }
    u32 end = job->rows_available < job->splat_count ? job->rows_available : job->splat_count;
    // Caps the work of one step so that control returns to the caller between batches.
    if (end > job->cursor + SPLAT_IMPORT_DECODE_ROWS) end = job->cursor + SPLAT_IMPORT_DECODE_ROWS;
    const u32 begin = job->cursor;
    const u32 n = end > begin ? end - begin : 0;
    const LaneRange r = lane_range(n, __FILE__, __LINE__);
    for (u32 k = r.min; k < r.max; ++k) {
        const u32 i = begin + k;
        if (job->format == SPLAT_SRC_SPZ) decode_spz_point(job, i);
        else decode_ply_row(job, i);
        const f32* p = job->positions + 3 * (u64)i;
        // Each lane grows its own box, so no locking is needed; merge_bounds joins them once the
        // rows are done.
        vec3* mn = &job->lane_min[ctx->lane];
        vec3* mx = &job->lane_max[ctx->lane];
        if (!job->lane_has_bounds[ctx->lane]) {
            *mn = *mx = {p[0], p[1], p[2]};
            job->lane_has_bounds[ctx->lane] = 1;
        }
        mn->x = fminf(mn->x, p[0]);
        mn->y = fminf(mn->y, p[1]);
        mn->z = fminf(mn->z, p[2]);
        mx->x = fmaxf(mx->x, p[0]);
        mx->y = fmaxf(mx->y, p[1]);
        mx->z = fmaxf(mx->z, p[2]);
    }
    if (ctx->lane == 0) {
        job->next_cursor = begin + n;
        if (job->next_cursor >= job->splat_count) set_next(job, SPLAT_IMPORT_ORDERING);
    }
}

// Gives each splat a Morton key so that sorting puts neighbours in space close together. It needs
// the final bounds, so it cannot start before the last row is decoded.
static void step_order(SplatImport* job, ThreadContext* ctx) {
    vec3 mn, mx;
    // Every lane merges into its own locals and gets the same box. They therefore do not depend on
    // bounds_min and bounds_max, which lane 0 writes in this step.
    merge_bounds(job, ctx->lane_count, &mn, &mx);
    const f32 lo[3] = {mn.x, mn.y, mn.z}, hi[3] = {mx.x, mx.y, mx.z};
    const LaneRange r = lane_range(job->splat_count, __FILE__, __LINE__);
    for (u32 i = r.min; i < r.max; ++i) {
        u32 key = 0;
        for (u32 a = 0; a < 3; ++a) {
            const f32 extent = hi[a] - lo[a];
            // A flat axis has no extent; using 0 avoids a division by zero and lets the other axes
            // decide the order.
            const f32 t = extent > 0.0f ? (job->positions[3 * (u64)i + a] - lo[a]) / extent : 0.0f;
            key |= spread_bits(splat_quantize_unit(t, 1023)) << a;
        }
        job->keys[0][i] = key;
        job->indices[0][i] = i;
    }
    if (ctx->lane == 0) {
        job->bounds_min = mn;
        job->bounds_max = mx;
        job->key_buffer = 0;
        job->radix_pass = 0;
        set_next(job, SPLAT_IMPORT_SORT_COUNT);
    }
}

// Counts how often each 8-bit digit occurs in this lane's share. Counting and scattering are
// separate steps because the scatter needs the finished histograms of the other lanes too.
static void step_sort_count(SplatImport* job, ThreadContext* ctx) {
    u32* h = job->histogram[ctx->lane];
    // The histogram is reused by each of the four passes, so the counts of the last pass must go.
    memset(h, 0, 256 * 4);
    const u32* keys = job->keys[job->key_buffer];
    const u32 shift = 8 * job->radix_pass;
    const LaneRange r = lane_range(job->splat_count, __FILE__, __LINE__);
    for (u32 i = r.min; i < r.max; ++i) ++h[(keys[i] >> shift) & 255u];
    if (ctx->lane == 0) set_next(job, SPLAT_IMPORT_SORT_SCATTER);
}

static void step_sort_scatter(SplatImport* job, ThreadContext* ctx) {
    const u32 lanes = ctx->lane_count, me = ctx->lane;
    u32 offset[256];
    u32 running = 0;
    for (u32 d = 0; d < 256; ++d) {
        // A lane's first slot for a digit follows all smaller digits and the same digit in lower
        // lanes. If lanes 0 and 1 count 3 and 2 of digit 0, and 1 and 4 of digit 1, lane 1 starts
        // at 3 for digit 0 and at 6 for digit 1.
        u32 mine = running;
        for (u32 l = 0; l < lanes; ++l) {
            if (l < me) mine += job->histogram[l][d];
            running += job->histogram[l][d];
        }
        offset[d] = mine;
    }
    const u32 src = job->key_buffer, dst = src ^ 1u;
    const u32 shift = 8 * job->radix_pass;
    // Must give the same split as in step_sort_count, or the offsets would not match the keys. So
    // the lane count has to stay the same between the two steps.
    const LaneRange r = lane_range(job->splat_count, __FILE__, __LINE__);
    for (u32 i = r.min; i < r.max; ++i) {
        const u32 k = job->keys[src][i];
        // Walking the share forwards keeps equal digits in their earlier order. The later passes
        // rely on that to preserve the work of the lower digits.
        const u32 o = offset[(k >> shift) & 255u]++;
        job->keys[dst][o] = k;
        job->indices[dst][o] = job->indices[src][i];
    }
}

// Packs one batch of chunks in sorted order. A chunk writes at a fixed place derived from its
// index, so lanes do not overlap.
static void step_pack(SplatImport* job, ThreadContext* ctx) {
    u32 end = job->cursor + SPLAT_IMPORT_PACK_CHUNKS;
    if (end > job->chunk_count) end = job->chunk_count;
    const u32 begin = job->cursor;
    const SplatPackInput in = {job->positions, job->log_scales, job->prepared, job->sh, job->order, job->splat_count,
                               job->sh_degree > 0};
    const LaneRange r = lane_range(end - begin, __FILE__, __LINE__);
    for (u32 k = r.min; k < r.max; ++k) {
        const u32 c = begin + k;
        splat_pack_chunk(&in, c, &job->chunks[c], job->records + (u64)c * SPLAT_CHUNK_SPLATS,
                         job->sh_records ? job->sh_records + (u64)c * SPLAT_CHUNK_SPLATS * SPLAT_SH_BYTES : nullptr);
    }
    if (ctx->lane == 0) {
        job->next_cursor = end;
        if (end >= job->chunk_count) set_next(job, SPLAT_IMPORT_ORIENT_SAMPLE);
    }
}

// Each lane must call this with the same job, since they meet at the two syncs. Returns 0 while
// running, 1 when done and 2 on failure or a null job. Further calls after the end keep returning
// the same result.
u32 splat_import_step(SplatImport* job) {
    if (!job) return 2;
    ThreadContext* ctx = tctx_get();
    if (ctx->lane == 0) {
        job->next_cursor = job->cursor;
        // Proposes staying in the current state, so a step that has more to do simply leaves it
        // alone. A failure is kept.
        if (job->next_state != SPLAT_IMPORT_FAILED) job->next_state = job->state;
    }
    switch (job->state) {
        case SPLAT_IMPORT_OPENING:
            if (ctx->lane == 0) {
                if (splat_cache_try_load(job)) {
                    set_next(job, SPLAT_IMPORT_LOADING_CACHE);
                } else if (open_source(job)) {
                    job->next_cursor = 0;
                    set_next(job, SPLAT_IMPORT_DECODING);
                } else {
                    job_fail(job);
                }
            }
            break;
        case SPLAT_IMPORT_LOADING_CACHE:
        case SPLAT_IMPORT_READING:
            if (ctx->lane == 0) {
                reader_pump(job);
                // The sections already point into the buffer being filled, so nothing is left to
                // do once the last byte has arrived.
                if (job->state == SPLAT_IMPORT_LOADING_CACHE && job->read_available >= job->read_size)
                    set_next(job, SPLAT_IMPORT_DONE);
            }
            break;
        case SPLAT_IMPORT_DECODING: step_decode(job, ctx); break;
        case SPLAT_IMPORT_ORDERING: step_order(job, ctx); break;
        case SPLAT_IMPORT_SORT_COUNT: step_sort_count(job, ctx); break;
        case SPLAT_IMPORT_SORT_SCATTER: step_sort_scatter(job, ctx); break;
        case SPLAT_IMPORT_PACKING: step_pack(job, ctx); break;
        case SPLAT_IMPORT_ORIENT_SAMPLE:
            if (ctx->lane == 0) {
                splat_orient_sample(&job->orient, job->positions, job->splat_count, job->bounds_min, job->bounds_max,
                                    job->allocator);
                set_next(job, SPLAT_IMPORT_ORIENT_SEARCH);
            }
            break;
        case SPLAT_IMPORT_ORIENT_SEARCH: {
            const LaneRange r = lane_range(SPLAT_ORIENT_ITERATIONS, __FILE__, __LINE__);
            // The search iterations are split among the lanes, and each stores its result in its
            // own slot for the finishing step to combine.
            job->orient.slots[ctx->lane] = splat_orient_search(&job->orient, r.min, r.max);
            if (ctx->lane == 0) set_next(job, SPLAT_IMPORT_ORIENT_FINISH);
            break;
        }
        case SPLAT_IMPORT_ORIENT_FINISH:
            if (ctx->lane == 0) {
                splat_orient_finish(&job->orient, ctx->lane_count, job->positions, job->splat_count, job->bounds_min,
                                    job->bounds_max, &job->frame);
                // Must follow splat_orient_finish, because the cache header stores the frame
                // computed there.
                if (!job->from_cache) splat_cache_write(job);
                set_next(job, SPLAT_IMPORT_DONE);
            }
            break;
        default: break;
    }
    // Waits until no lane is still using the current cursor, row count or key buffer. Publishing
    // before this point would change them under a lane at work.
    lane_sync(ctx, __FILE__, __LINE__);
    if (ctx->lane == 0) {
        job->rows_available = job->next_rows_available;
        job->cursor = job->next_cursor;
        if (job->state == SPLAT_IMPORT_SORT_SCATTER) {
            // The scatter wrote to the other buffer, so that one becomes the source of the next
            // pass. After four passes the index is back at 0, and order points to indices[0].
            job->key_buffer ^= 1u;
            ++job->radix_pass;
            if (job->radix_pass >= 4) {
                job->order = job->indices[job->key_buffer];
                // The cursor still stands at the end of the decoded rows and now counts chunks. It
                // was already published above, so both fields have to be reset here.
                job->next_cursor = job->cursor = 0;
                set_next(job, SPLAT_IMPORT_PACKING);
            } else {
                set_next(job, SPLAT_IMPORT_SORT_COUNT);
            }
        }
        // Clearing ok fails the job at the end of the step, except while it is opening.
        if (!job->ok && job->state != SPLAT_IMPORT_OPENING) job->next_state = SPLAT_IMPORT_FAILED;
        if (job->next_state == SPLAT_IMPORT_FAILED) reader_release(job);
        job->state = job->next_state;
    }
    // Holds the lanes until the new state is in place, so they return the same result and enter
    // the next step alike.
    lane_sync(ctx, __FILE__, __LINE__);
    return job->state == SPLAT_IMPORT_DONE ? 1u : job->state == SPLAT_IMPORT_FAILED ? 2u : 0u;
}

f32 splat_import_progress(const SplatImport* job) {
    if (!job) return 0.0f;
    switch (job->state) {
        case SPLAT_IMPORT_OPENING: return 0.0f;
        case SPLAT_IMPORT_LOADING_CACHE:
            // The bytes read include the header while the divisor is the payload alone, so the
            // ratio can pass 1 and is clamped.
            return job->payload_size ? fminf(1.0f, (f32)((f64)job->read_available / (f64)job->payload_size)) : 0.0f;
        case SPLAT_IMPORT_READING:
            return job->file_size ? 0.35f * (f32)((f64)job->read_received / (f64)job->file_size) : 0.0f;
        case SPLAT_IMPORT_DECODING:
            // Decoding covers 0.35 to 0.7: halfway through the rows gives 0.525.
            return job->splat_count ? 0.35f + 0.35f * (f32)((f64)job->cursor / (f64)job->splat_count) : 0.7f;
        case SPLAT_IMPORT_ORDERING: return 0.72f;
        case SPLAT_IMPORT_SORT_COUNT:
        case SPLAT_IMPORT_SORT_SCATTER: return 0.75f + 0.0375f * (f32)job->radix_pass;
        case SPLAT_IMPORT_PACKING:
            return job->chunk_count ? 0.85f + 0.1f * (f32)((f64)job->cursor / (f64)job->chunk_count) : 0.95f;
        case SPLAT_IMPORT_ORIENT_SAMPLE:
        case SPLAT_IMPORT_ORIENT_SEARCH:
        case SPLAT_IMPORT_ORIENT_FINISH: return 0.96f;
        // Done and failed both report 1, so tell them apart by the step result or the state name.
        default: return 1.0f;
    }
}

const char* splat_import_state_name(const SplatImport* job) {
    if (!job) return "idle";
    // Indexed by state value, so the order must follow the SPLAT_IMPORT_ constants. Several states
    // share a name: two for sorting and three for orienting.
    static const char* const kNames[] = {"opening", "loading cache", "reading",  "decoding",  "ordering", "sorting",
                                         "sorting", "packing",       "orienting", "orienting", "orienting", "done"};
    return job->state < 12 ? kNames[job->state] : "failed";
}

// Ignored off the main thread. It changes the state without a lane_sync, so call it between steps,
// not while lanes are inside one. It gives up the reads but returns no memory to the allocator.
void splat_import_cancel(SplatImport* job) {
    if (!job || !is_main_thread()) return;
    reader_release(job);
    // Both fields are set so that a later step still sees the failure and returns 2.
    job->state = job->next_state = SPLAT_IMPORT_FAILED;
}
