// The Lawns of Esk: its pieces, sky and sun.
#include "src/vovurov/game/stage_view.h"

void stage_build_lawns_of_esk(StageBuilder* b, i32 stage, StageLook* look) {
    // Until its own pieces are built the ground stands on the Old Stone's.
    stage_build_old_stone(b, stage, look);
}
