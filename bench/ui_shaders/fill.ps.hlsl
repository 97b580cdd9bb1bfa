// A flat colour.
float4 main(float4 position : SV_Position, nointerpolation float4 color : COLOR0) : SV_Target0 {
    return color;
}
