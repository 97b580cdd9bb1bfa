// The "_Params" block of the four auto exposure shaders and the steps they share.
//
// Model: a pixel's luminance L = dot(rgb, (0.2126, 0.7152, 0.0722)) x inv_pre_exposure (the
// exposure the frame was rendered with undone) has EV100 = log2(L x 100 / 12.5); its histogram
// coordinate is EV100 x hist_scale + hist_bias in [0, 1], 128 bins over [limit_min, limit_max],
// a bin standing for the EV100 at its centre. Metering weights over the image (u, v in [0, 1],
// d the distance from the centre over the half diagonal): average 1; spot 16 inside d < 0.2,
// else 1; centre 1 + 3 max(1 - d, 0), rounded. A pixel's bin is dithered between the two nearest
// bin centres (exposure_bin). The target EV100 is the weighted mean of the bins from the one
// holding the pct_min fraction of the weighted count to the one holding pct_max, widened by one
// bin on each side (so that a narrow distribution keeps its exact mean), clamped to the limits,
// plus the compensation; the adapted value moves towards it by 1 - e^(-dt x speed) (speed_dark_to_light
// when the target is higher, that is the scene brighter), or takes it at once on a reset.
// state: element 0 the target, 1 the adapted EV100, 2 the measured mean, 3 the weighted count.
#ifndef EXPOSURE_COMMON_HLSLI
#define EXPOSURE_COMMON_HLSLI

cbuffer _Params : register(b0, space0) {
    float2 size;
    float inv_pre_exposure;
    float dt;
    float limit_min;
    float limit_max;
    float compensation;
    float speed_dark_to_light;
    float speed_light_to_dark;
    float hist_scale;
    float hist_bias;
    float pct_min;
    float pct_max;
    uint metering;
    uint reset;
    uint tiles_x;
    uint tile_count;
    uint _pad0;
    uint _pad1;
    uint _pad2;
};

#define EXPOSURE_BINS 128u

// The EV100 of a linear colour as rendered; a black pixel counts at the lower limit.
float exposure_ev100(float3 rgb) {
    float l = dot(max(rgb, 0.0), float3(0.2126, 0.7152, 0.0722)) * inv_pre_exposure;
    return l > 0.0 ? log2(l * 8.0) : limit_min;
}

uint exposure_weight(float2 uv) {
    float d = length(uv - 0.5) * 1.41421356;
    if (metering == 1u) return d < 0.2 ? 16u : 1u;
    if (metering == 2u) return uint(1.0 + 3.0 * max(1.0 - d, 0.0) + 0.5);
    return 1u;
}

// The bin of an EV100, dithered by `noise` in [0, 1): a value between two bin centres falls into
// either in proportion to its distance, so that the mean of the bin centres is the mean EV100.
uint exposure_bin(float ev, float noise) {
    float c = saturate(ev * hist_scale + hist_bias) * float(EXPOSURE_BINS);
    return uint(clamp(floor(c - 0.5 + noise), 0.0, float(EXPOSURE_BINS - 1u)));
}

// A hash of a pixel in [0, 1).
float exposure_noise(uint2 p) {
    uint h = p.x * 747796405u + p.y * 2891336453u + 12345u;
    h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
    h = (h >> 22u) ^ h;
    return float(h >> 8) / 16777216.0;
}

float exposure_bin_ev(uint bin) { return ((float(bin) + 0.5) / float(EXPOSURE_BINS) - hist_bias) / hist_scale; }

// The adapted EV100 after this measurement, from the kept one.
float exposure_adapt(float current, float measured) {
    float target = clamp(measured, limit_min, limit_max) + compensation;
    if (reset != 0u || !(abs(current) < 1e30)) return target;
    float speed = target > current ? speed_dark_to_light : speed_light_to_dark;
    return current + (target - current) * (1.0 - exp(-dt * speed));
}

#endif
