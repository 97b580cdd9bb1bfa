// Built only by the test vovurov_sim_float_rejected, with the simulation's
// compile options: this float must not compile, or the simulation's build
// would let one through too.
#include "qv/src/lib/base.h"

i32 float_probe_half(i32 v) {
    f32 s = (f32)v * 0.5f;
    return (i32)s;
}
