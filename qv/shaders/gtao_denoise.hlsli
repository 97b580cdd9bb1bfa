// The 3 x 3 edge-aware kernel of the denoise and the deinterleaved blur: the centre weighs 1, the
// edge neighbours `beta` and the corners beta / 2, each times saturate(1 - |dL| / (tol L)) with L
// the linear depths, so that occlusion does not bleed across depth steps.
#ifndef GTAO_DENOISE_HLSLI
#define GTAO_DENOISE_HLSLI

float gtao_denoise_kernel(float ao[9], float l[9], float beta, float tol) {
    float sum = ao[4], wsum = 1.0;
    [unroll] for (uint i = 0; i < 9; ++i) {
        if (i == 4) continue;
        float w = ((i & 1u) != 0 ? beta : 0.5 * beta) * saturate(1.0 - abs(l[i] - l[4]) / max(tol * l[4], 1e-6));
        sum += ao[i] * w;
        wsum += w;
    }
    return sum / wsum;
}

#endif
