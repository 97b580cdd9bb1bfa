// A test material for the surface pair: albedo follows uv, ORM holds (1, 0.5, 0) and a height
// ramp in alpha that rises along u.
struct PsOut {
    float4 albedo : SV_Target0;
    float4 orm : SV_Target1;
};

PsOut main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    PsOut o;
    o.albedo = float4(uv.x, uv.y, 0.5, 1.0);
    o.orm = float4(1.0, 0.5, 0.0, uv.x);
    return o;
}
