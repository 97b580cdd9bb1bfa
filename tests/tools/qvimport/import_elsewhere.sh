#!/bin/sh
# qvimport run from a folder of its own: from one without an asset tree it reads the cooked
# shaders beside the program (saying so) and imports a model with a material into the asset tree
# there; from one with an asset tree of its own it says where it looked and the model is refused.
# Usage: import_elsewhere.sh <qvimport>
set -u
tool=$1
exe_dir=$(dirname "$(readlink -f "$tool")")
work=$(mktemp -d)
probe="qvimport_probe_$$"
trap 'rm -rf "$work" "$exe_dir/assets/$probe"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cat > "$work/Painted.gltf" <<'MODEL'
{"asset":{"version":"2.0"},
 "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
 "bufferViews":[{"buffer":0,"byteLength":36}],
 "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],
 "materials":[{"name":"paint","pbrMetallicRoughness":{"baseColorFactor":[0.2,0.4,0.6,1]}}],
 "meshes":[{"name":"tri","primitives":[{"attributes":{"POSITION":0},"material":0}]}],
 "nodes":[{"name":"n","mesh":0}],"scenes":[{"nodes":[0]}],"scene":0}
MODEL
mkdir "$work/bare"
out=$(cd "$work/bare" && "$tool" "$work/Painted.gltf" "$probe/" 2>&1) || fail "the import from a bare folder failed: $out"
echo "$out" | grep -q "qvimport: cooked data from $exe_dir" || fail "it did not say where the cooked data came from: $out"
ls "$exe_dir/assets/$probe/Painted/"*_mat.qvt >/dev/null 2>&1 || fail "no material document below $exe_dir/assets/$probe/Painted"
mkdir -p "$work/project/assets"
out=$(cd "$work/project" && "$tool" "$work/Painted.gltf" "$probe/" 2>&1) && fail "a model with a material imported without cooked shaders: $out"
echo "$out" | grep -q "qvimport: warning: no cooked shaders in cooked/shaders of the working folder, whose asset tree is its own, so those in $exe_dir/cooked/shaders are not used" \
  || fail "it did not say where it looked: $out"
echo "ok"
