// The procedural mesh upload's sink over a renderer's create_submesh.
//
//   PgSubmeshSink sink = renderer_submesh_sink(renderer);
//   PgMeshParts parts = pg_mesh_upload_plain(&sink, mesh, 1.0f);
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh_upload.h"

struct Renderer;

PgSubmeshSink renderer_submesh_sink(Renderer* r);
