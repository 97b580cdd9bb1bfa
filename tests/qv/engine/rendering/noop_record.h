// A pass record callback that records nothing, for passes whose declaration alone is under test.
#pragma once

struct Renderer;

inline void noop_record(Renderer*, void*, void*) {}
