// Internal to the writer: recodes an H.264 picture as a non-reference picture (nal_ref_idc 0),
// for streams in which some pictures are not referred to by any later one, as recorders with
// temporal scalability write them. Only the marking changes: the picture decodes as before.
#pragma once

#include <vector>

namespace zolp::writer::detail {

// The parameter sets the slice headers are read with, taken from the key frames' SPS and PPS.
struct H264Params {
    bool have_sps = false;
    bool have_pps = false;
    bool separate_colour_plane = false;
    int chroma_format_idc = 1;
    int log2_max_frame_num = 4;
    int poc_type = 0;
    int log2_max_poc_lsb = 4;
    bool delta_pic_order_always_zero = false;
    bool frame_mbs_only = true;
    bool cabac = false;
    bool bottom_field_pic_order_present = false;
    int num_ref_idx_l0_default = 1;
    bool weighted_pred = false;
    int weighted_bipred_idc = 0;
    bool deblocking_filter_control_present = false;
    bool redundant_pic_cnt_present = false;
};

// Reads the SPS and PPS found in an Annex B access unit into `params`.
void read_h264_params(const std::vector<unsigned char>& unit, H264Params* params);

// Rewrites every reference P slice of an Annex B access unit as a non-reference slice; false
// (the unit left as it was) when a slice is of a form this does not rewrite (an IDR, explicit
// reference marking, several slice groups, unknown parameter sets).
bool unreference_h264_picture(std::vector<unsigned char>* unit, const H264Params& params);

}  // namespace zolp::writer::detail
