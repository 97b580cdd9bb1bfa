// Render modes of an effects particle element (VfxElem.render, the table's entry 17.z): the mask its
// quad is drawn with. The effects world's C++ includes this file too, so keep it to preprocessor
// lines that both languages read.
#ifndef VFX_RENDER_MODES_HLSLI
#define VFX_RENDER_MODES_HLSLI
#define VFX_RENDER_DISC 0u  // a soft disc: an untextured particle's look
#define VFX_RENDER_QUAD 1u  // the whole quad, only right for a textured particle
#define VFX_RENDER_RING 2u  // a ring `ring_width` of the radius wide
#endif
