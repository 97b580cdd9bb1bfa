#!/bin/sh
# qvimport refuses what it cannot take with one ERROR line naming the fault, and exits 1: a PNG
# named .glb, a model whose buffer file is missing, one whose image name leads out of its folder
# (the file being there), one without meshes.
# Usage: refusals.sh <qvimport>
set -u
tool=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir -p "$work/assets" "$work/m" "$work/SubFolder/textures"
printf '\211PNG\r\n\032\n\0\0\0\rIHDR' > "$work/m/photo.glb"
cp "$work/m/photo.glb" "$work/SubFolder/textures/c.png"
tri='"bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}]'
echo '{"asset":{"version":"2.0"},"buffers":[{"byteLength":36,"uri":"scene.bin"}],'"$tri"'}' > "$work/m/scene.gltf"
echo '{"asset":{"version":"2.0"},"buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],"images":[{"uri":"../SubFolder/textures/c.png"}],'"$tri"'}' > "$work/m/out.gltf"
echo '{"asset":{"version":"2.0"},"nodes":[{"name":"empty"}]}' > "$work/m/empty.gltf"
check() {  # model, the one error expected
  out=$(cd "$work" && "$tool" "m/$1" 2>&1) && fail "m/$1 imported: $out"
  errors=$(echo "$out" | grep -c "ERROR")
  [ "$errors" = 1 ] || fail "m/$1 gave $errors ERROR lines: $out"
  echo "$out" | grep "ERROR" | grep -qF "gltf import: $2 (m/$1)" || fail "m/$1 did not say '$2': $out"
}
check photo.glb "not a glTF or GLB file"
check scene.gltf "missing file 'scene.bin'"
check out.gltf "the file name '../SubFolder/textures/c.png' leads out of the model's folder"
check empty.gltf "the file holds no meshes"
echo "ok"
