// Resolve to full size in two passes of this shader (`pass_kind`).
//
// Pass 0, the samples: pixel (x, y) lies in block (x / 4, y / 4). The pixel the march covered
// this frame (x % 4, y % 4) == sub_pixel takes the quarter sample as it is. Every other pixel
// keeps its own last sample, the history at uv - the block's motion (quarter B); while the view
// moves (the motion reaches a hundredth of a pixel) that history is clipped to the neighbourhood
// of the 3 x 3 blocks around it: mean +- variance_gamma x standard deviation per channel
// (variance clipping); without a usable history, or outside the screen, the bilinear quarter
// sample. The result becomes the history of the next frame.
//
// Pass 1, the picture: every pixel is the 5 x 5 tent [1/2, 1, 1, 1, 1/2] / 4 (per axis) of the
// samples around it (read from the history, which holds pass 0's result). Each axis of the tent
// gives every place of a 4 x 4 block the same weight, so the march's ordered step offsets and the
// sixteen sub-pixel rays average out at every pixel: a still view converges within sixteen frames
// to a picture without a 4-pixel pattern.
Texture2D<float4> low_color : register(t1, space2);
Texture2D<float4> low_depth_velocity : register(t2, space2);
Texture2D<float4> history : register(t3, space2);
SamplerState clamp_sampler : register(s4, space2);
SamplerState point_sampler : register(s5, space2);

cbuffer _CloudsResolveParams : register(b0, space0) {
    uint2 full_size;
    uint2 sub_pixel;
    float variance_gamma;
    uint history_valid;
    uint pass_kind;  // 0 the samples, 1 the picture
    uint resolve_pad1;
};

RWTexture2D<float4> resolved : register(u0, space0);

// The tent of pass 1 from nine bilinear taps: per axis, texels -2 and -1 (weights 1/2, 1) at
// -4/3, the centre, texels +1 and +2 at +4/3.
float4 reconstruct(float2 uv) {
    const float o[3] = {-4.0 / 3.0, 0.0, 4.0 / 3.0};
    const float w[3] = {1.5, 1.0, 1.5};
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            sum += w[i] * w[j] * history.SampleLevel(clamp_sampler, uv + float2(o[i], o[j]) / float2(full_size), 0.0);
    return sum / 16.0;
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= full_size)) return;
    float2 uv = (id.xy + 0.5) / float2(full_size);
    if (pass_kind != 0u) {
        resolved[id.xy] = reconstruct(uv);
        return;
    }
    uint2 qsize = (full_size + 3) / 4;
    int2 block = int2(id.xy / 4);
    float2 quv = (block + 0.5) / float2(qsize);
    float4 fresh = low_color.SampleLevel(point_sampler, quv, 0.0);
    if (all((id.xy % 4) == sub_pixel)) {
        resolved[id.xy] = fresh;
        return;
    }
    float4 upsampled = low_color.SampleLevel(clamp_sampler, uv, 0.0);
    float2 motion = low_depth_velocity.SampleLevel(point_sampler, quv, 0.0).gb;
    float2 huv = uv - motion;
    if (history_valid == 0 || any(huv < 0.0) || any(huv > 1.0)) {
        resolved[id.xy] = upsampled;
        return;
    }
    float4 h = history.SampleLevel(clamp_sampler, huv, 0.0);
    if (all(abs(motion * float2(full_size)) < 0.01)) {
        resolved[id.xy] = h;
        return;
    }
    float4 m1 = float4(0.0, 0.0, 0.0, 0.0), m2 = m1;
    for (int k = 0; k < 9; ++k) {
        int2 b = clamp(block + int2(k % 3 - 1, k / 3 - 1), int2(0, 0), int2(qsize) - 1);
        float4 c = low_color.SampleLevel(point_sampler, (b + 0.5) / float2(qsize), 0.0);
        m1 += c;
        m2 += c * c;
    }
    m1 /= 9.0;
    float4 sigma = sqrt(max(m2 / 9.0 - m1 * m1, 0.0));
    resolved[id.xy] = clamp(h, m1 - variance_gamma * sigma, m1 + variance_gamma * sigma);
}
