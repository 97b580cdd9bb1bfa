// The water's depth copy: the opaque scene's device depth, texel for texel, into an R32F texture
// that the water material reads while the depth target itself is attached to the transparent pass.
RWTexture2D<float> copy : register(u0, space0);
Texture2D<float> depth : register(t1, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h;
    copy.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    copy[id.xy] = depth.Load(int3(id.xy, 0));
}
