/*
 * Turns reference P slices into non-reference ones by editing header bits, with no macroblock
 * decoded or encoded again. Key frames go through read_h264_params first to fill an H264Params,
 * and unreference_h264_picture refuses to work until both parameter sets are there. A slice then
 * has its emulation prevention bytes removed, its header walked field by field up to the marking
 * bit, its bits copied without that bit, and the emulation bytes put back. Header fields have no
 * length marks, so one wrong parameter shifts the reading of what follows. A slice the walk cannot
 * handle comes back empty, and the unit then stays unchanged.
 */
#include "writer/h264_unreference.h"

#include <cstddef>
#include <cstdint>

namespace zolp::writer::detail {
namespace {

// One NAL unit of an Annex B stream: where its header byte starts and where it ends.
struct Nal {
    // Offsets into the whole stream, with end exclusive. split_nals drops empty units, so reading
    // the header byte at begin is within bounds.
    size_t begin = 0;
    size_t end = 0;
};

std::vector<Nal> split_nals(const std::vector<unsigned char>& s) {
    std::vector<Nal> out;
    size_t i = 0;
    auto start_code_at = [&](size_t k) {
        // The length test comes first, so a stream that ends in zeros is not read past its end.
        return k + 3 <= s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1;
    };
    while (i < s.size() && !start_code_at(i)) ++i;
    while (i < s.size()) {
        const size_t begin = i + 3;
        size_t k = begin;
        while (k < s.size() && !start_code_at(k)) ++k;
        size_t end = k;
        // A four-byte start code leaves its first zero at the end of the unit before.
        while (k < s.size() && end > begin && s[end - 1] == 0) --end;
        // Two start codes in a row give an empty unit, which is dropped. The last unit keeps its
        // trailing zeros, because no start code follows to explain them.
        if (end > begin) out.push_back({begin, end});
        i = k;
    }
    return out;
}

// The NAL payload without emulation prevention bytes.
std::vector<uint8_t> to_rbsp(const unsigned char* p, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n);
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            // The count restarts after a dropped 3, so 00 00 03 00 00 03 01 gives 00 00 00 00 01.
            zeros = 0;
            continue;
        }
        out.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The reverse of to_rbsp: a byte of 0 to 3 after two zeros gets a 3 put before it, so that the
// payload cannot imitate a start code. It must run after the bits have moved, since the shift
// makes new byte patterns.
std::vector<uint8_t> to_ebsp(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    out.reserve(rbsp.size() + rbsp.size() / 64 + 4);
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Reads bits from the most significant end. Reading past the end returns 0 and clears ok_, which
// stays cleared, so callers can parse a run of fields and test ok() once. It holds a reference, so
// the bytes must outlive the reader.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& d) : d_(d) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    uint32_t bit() {
        if (pos_ >= d_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const uint32_t b = (d_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    // Exp-Golomb code: count the zeros before the first 1, then read as many bits again. 00101 has
    // two zeros, so the value is 3 + 1 = 4. More than 31 zeros clears ok_, which also keeps the
    // shift below 32.
    uint32_t ue() {
        int zeros = 0;
        while (ok_ && bit() == 0)
            if (++zeros > 31) ok_ = false;
        if (!ok_) return 0;
        return ((1u << zeros) - 1) + bits(zeros);
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }

private:
    const std::vector<uint8_t>& d_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class BitWriter {
public:
    void bit(uint32_t b) {
        if (n_ % 8 == 0) out_.push_back(0);
        if (b) out_.back() |= static_cast<uint8_t>(0x80u >> (n_ % 8));
        ++n_;
    }
    bool aligned() const { return n_ % 8 == 0; }
    // Bytes appended here directly are not counted in n_, so bit() must not be called after that.
    std::vector<uint8_t>& bytes() { return out_; }

private:
    std::vector<uint8_t> out_;
    size_t n_ = 0;
};

void skip_scaling_list(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        // Once next is 0 the list holds no more deltas, and reading on would eat bits of the next
        // field. A first delta of -8 does this at once: (8 - 8 + 256) % 256 = 0.
        if (next != 0) next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void read_sps(const std::vector<uint8_t>& rbsp, H264Params* p) {
    BitReader r(rbsp);
    r.bits(8);  // the NAL header
    const uint32_t profile = r.bits(8);
    r.bits(16);  // constraint flags, level
    r.ue();      // seq_parameter_set_id
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
        profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
        profile == 139 || profile == 134 || profile == 135) {
        const uint32_t chroma = r.ue();
        p->chroma_format_idc = static_cast<int>(chroma);
        if (chroma == 3) p->separate_colour_plane = r.bit() != 0;
        r.ue();   // bit depth luma
        r.ue();   // bit depth chroma
        r.bit();  // qpprime_y_zero_transform_bypass
        // Eight lists, or twelve for 4:4:4. The first six have 16 entries and the others 64.
        if (r.bit())
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (r.bit()) skip_scaling_list(r, i < 6 ? 16 : 64);
    }
    p->log2_max_frame_num = static_cast<int>(r.ue()) + 4;
    p->poc_type = static_cast<int>(r.ue());
    if (p->poc_type == 0) {
        p->log2_max_poc_lsb = static_cast<int>(r.ue()) + 4;
    } else if (p->poc_type == 1) {
        p->delta_pic_order_always_zero = r.bit() != 0;
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        // The ok() test ends the loop early when a damaged cycle count runs past the data.
        for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.se();
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_value_allowed
    r.ue();   // width in macroblocks
    r.ue();   // height in map units
    p->frame_mbs_only = r.bit() != 0;
    // The rest of the SPS is not read, as no slice header field used here depends on it.
    p->have_sps = r.ok();
}

void read_pps(const std::vector<uint8_t>& rbsp, H264Params* p) {
    BitReader r(rbsp);
    r.bits(8);
    r.ue();  // pic_parameter_set_id
    r.ue();  // seq_parameter_set_id
    p->cabac = r.bit() != 0;
    p->bottom_field_pic_order_present = r.bit() != 0;
    // This leaves have_pps as it was, so without an earlier usable PPS the recoding is refused.
    if (r.ue() != 0) return;  // slice groups: not rewritten
    p->num_ref_idx_l0_default = static_cast<int>(r.ue()) + 1;
    r.ue();
    p->weighted_pred = r.bit() != 0;
    p->weighted_bipred_idc = static_cast<int>(r.bits(2));
    r.se();
    r.se();
    r.se();
    p->deblocking_filter_control_present = r.bit() != 0;
    r.bit();  // constrained_intra_pred
    p->redundant_pic_cnt_present = r.bit() != 0;
    p->have_pps = r.ok();
}

// Passes over pairs of an operation code and its value until code 3 ends the list. False means the
// end was not found within 64 pairs or the data ran out.
bool skip_ref_list_modification(BitReader& r) {
    if (!r.bit()) return true;
    for (int n = 0; n < 64 && r.ok(); ++n) {
        const uint32_t idc = r.ue();
        if (idc == 3) return true;
        r.ue();
    }
    return false;
}

void skip_pred_weight_table(BitReader& r, int refs, const H264Params& p) {
    const bool chroma = p.chroma_format_idc != 0 && !p.separate_colour_plane;
    r.ue();  // luma_log2_weight_denom
    if (chroma) r.ue();
    for (int i = 0; i < refs && r.ok(); ++i) {
        // A set flag brings a weight and an offset for luma. The chroma flag brings such a pair
        // for each of the two chroma planes, hence four values.
        if (r.bit()) {
            r.se();
            r.se();
        }
        if (chroma && r.bit())
            for (int j = 0; j < 4; ++j) r.se();
    }
}

// The slice's RBSP with the marking bit removed and nal_ref_idc 0; empty when not rewritten.
std::vector<uint8_t> unreference_slice(const std::vector<uint8_t>& rbsp, const H264Params& p) {
    BitReader r(rbsp);
    const uint32_t header = r.bits(8);
    if ((header & 0x1f) != 1 || (header & 0x60) == 0) return {};
    r.ue();  // first_mb_in_slice
    // Types 5 to 9 repeat 0 to 4 with the added promise that the whole picture has that type, so
    // both 0 and 5 are P.
    const uint32_t slice_type = r.ue() % 5;
    if (slice_type != 0) return {};  // P slices only
    r.ue();                          // pic_parameter_set_id
    if (p.separate_colour_plane) r.bits(2);
    r.bits(p.log2_max_frame_num);
    bool field = false;
    if (!p.frame_mbs_only) {
        field = r.bit() != 0;
        if (field) r.bit();
    }
    if (p.poc_type == 0) {
        r.bits(p.log2_max_poc_lsb);
        if (p.bottom_field_pic_order_present && !field) r.se();
    } else if (p.poc_type == 1 && !p.delta_pic_order_always_zero) {
        r.se();
        if (p.bottom_field_pic_order_present && !field) r.se();
    }
    if (p.redundant_pic_cnt_present) r.ue();
    int refs = p.num_ref_idx_l0_default;
    if (r.bit()) refs = static_cast<int>(r.ue()) + 1;  // num_ref_idx_active_override
    if (!skip_ref_list_modification(r) || refs > 32) return {};
    if (p.weighted_pred) skip_pred_weight_table(r, refs, p);
    const size_t marking = r.pos();
    // A 1 here would be followed by explicit marking commands. With a 0 this single bit is the
    // whole marking syntax, which a slice with nal_ref_idc 0 must not contain.
    if (r.bit() != 0 || !r.ok()) return {};  // adaptive_ref_pic_marking_mode_flag
    size_t header_end = 0;  // CABAC: where the header ends and where its aligned data begins
    size_t data = 0;
    if (p.cabac) {
        r.ue();  // cabac_init_idc
        r.se();  // slice_qp_delta
        // Value 1 turns the deblocking filter off, and then no offsets follow.
        if (p.deblocking_filter_control_present && r.ue() != 1) {
            r.se();
            r.se();
        }
        header_end = r.pos();
        while (r.ok() && r.pos() % 8 != 0)
            if (r.bit() != 1) return {};
        // The padding before CABAC data must be all ones, so a zero there shows that the header
        // was misread and the slice is given up.
        data = r.pos();
    }
    if (!r.ok()) return {};
    BitWriter w;
    // Bits 1 and 2 from the top are nal_ref_idc: a header byte of 0x41 becomes 0x01.
    for (int i = 0; i < 8; ++i) w.bit(i == 1 || i == 2 ? 0 : (header >> (7 - i)) & 1u);
    BitReader copy(rbsp);
    copy.bits(8);
    while (copy.pos() < marking) w.bit(copy.bit());
    copy.bit();  // the marking bit, left out
    if (p.cabac) {
        // The header is one bit shorter: its alignment bits are made again before the data.
        while (copy.pos() < header_end) w.bit(copy.bit());
        while (!w.aligned()) w.bit(1);
        std::vector<uint8_t>& out = w.bytes();
        // CABAC data must start on a byte boundary, so it is copied whole. If the old header ended
        // at bit 41, the data began at byte 6. The new header fills exactly 40 bits, needs no
        // padding, and the data lands at byte 5.
        out.insert(out.end(), rbsp.begin() + static_cast<long>(data / 8), rbsp.end());
        return out;
    }
    // CAVLC: everything after the marking bit moves up by one bit; the stop bit with it.
    const size_t total = rbsp.size() * 8;
    while (copy.pos() < total) w.bit(copy.bit());
    // A stop bit that stood first in the last byte moves into the byte before and leaves a zero
    // byte, and a NAL unit must not end in zero.
    std::vector<uint8_t>& out = w.bytes();
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

}  // namespace

// Later parameter sets overwrite earlier ones in `params`. Their ids are not compared, so the
// stream is taken to use one SPS and one PPS at a time.
void read_h264_params(const std::vector<unsigned char>& unit, H264Params* params) {
    for (const Nal& n : split_nals(unit)) {
        const int type = unit[n.begin] & 0x1f;
        if (type != 7 && type != 8) continue;
        const std::vector<uint8_t> rbsp = to_rbsp(unit.data() + n.begin, n.end - n.begin);
        if (type == 7) read_sps(rbsp, params);
        if (type == 8) read_pps(rbsp, params);
    }
}

bool unreference_h264_picture(std::vector<unsigned char>* unit, const H264Params& params) {
    if (!params.have_sps || !params.have_pps) return false;
    // The result is built aside and swapped in at the end, so a refusal halfway leaves the unit
    // untouched.
    std::vector<unsigned char> out;
    bool any = false;
    for (const Nal& n : split_nals(*unit)) {
        const unsigned char* p = unit->data() + n.begin;
        const int type = p[0] & 0x1f;
        out.insert(out.end(), {0, 0, 0, 1});
        if (type == 5) return false;
        if (type != 1) {
            // Other units are copied as they stand, with their emulation bytes still in place.
            out.insert(out.end(), p, p + (n.end - n.begin));
            continue;
        }
        const std::vector<uint8_t> slice = unreference_slice(to_rbsp(p, n.end - n.begin), params);
        // One slice that cannot be rewritten refuses the whole picture, since its slices may not
        // differ in being reference or not.
        if (slice.empty()) return false;
        const std::vector<uint8_t> ebsp = to_ebsp(slice);
        out.insert(out.end(), ebsp.begin(), ebsp.end());
        any = true;
    }
    if (!any) return false;
    unit->swap(out);
    return true;
}

}  // namespace zolp::writer::detail
