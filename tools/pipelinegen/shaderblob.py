#!/usr/bin/env python3
"""Packs compiled shaders into cooked shader variant blobs, to be built into the program.

  shaderblob.py MANIFEST SPV_DIR OUT_HEADER OUT_SOURCE HEADER_INCLUDE [INTERFACES]

MANIFEST holds graphics records in the grammar of manifest.py (one per variant). Each becomes a
ShaderVariantBlobAsset (qv/src/engine/rendering/renderer_shader_blob.h): the header of a blob
asset, the stage code (each module in the shader container: "QVSHADER", version 1, stage,
total size at byte 24, module at 32) and the binding tables of the record, and is emitted as
`const ShaderVariantBlobAsset* <name>_variant_blob()`.

INTERFACES (qv/src/engine/rendering/material_interfaces.manifest) lists material interfaces; each
becomes a MaterialShaderBlobAsset (the material's data words and its property list, names as
strings in the blob), emitted as `const MaterialShaderBlobAsset* material_shader_blob_<name>()`.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manifest  # noqa: E402

BLOB_MAGIC = 0x0054455353415100
BLOB_VERSION = 23
ROOT_SIZE = 256
# Offsets of the root's fields (kept equal to the C++ record by static assertions).
OFF = {'vs_bytecode': 56, 'fs_bytecode': 72, 'cs_bytecode': 88, 'uniform_blocks': 104, 'srv_buffers': 120,
       'uav_buffers': 136, 'texture_bindings': 152, 'sampler_bindings': 168, 'vertex_stride': 184,
       'vertex_attrs': 188, 'push_constants_size': 204, 'push_constants_stage': 208, 'push_constants_binding': 212,
       'push_constants_base_instance': 216, 'thread_group_x': 220, 'has_srv_heap': 232, 'has_vs': 236,
       'has_fs': 240, 'has_cs': 244, 'fs_output_mask': 248}
STAGES = {'vs': 1, 'ps': 2, 'cs': 4}
VF = 3


def container(spv, stage):
    return b'QVSHADER' + struct.pack('<IIQII', 1, stage, 0, len(spv) + 32, 32) + spv


def pack(r, spv_dir):
    root = bytearray(ROOT_SIZE)
    tail = bytearray()

    def table(field, data, elem_size, type_name):
        nonlocal tail
        if not data:
            return
        while (ROOT_SIZE + len(tail)) % 16:
            tail += b'\0'
        at = ROOT_SIZE + len(tail)
        tail += data
        struct.pack_into('<iIII', root, OFF[field], at - OFF[field], len(data), elem_size, manifest.fnv1a(type_name))

    for stage in ('vs', 'ps'):
        if stage in r['code']:
            with open(os.path.join(spv_dir, '%s_%s.spv' % (r['code'][stage], stage)), 'rb') as f:
                table('vs_bytecode' if stage == 'vs' else 'fs_bytecode', container(f.read(), STAGES[stage]), 1, 'u8')
    ub = b''.join(struct.pack('<5I', VF, u['size'], u['binding'], 0, manifest.fnv1a(u['name'])) for u in r['uniforms'])
    table('uniform_blocks', ub, 20, 'GpuUniformBlockDesc')
    srv = b''.join(struct.pack('<5I', VF, b['binding'], int(b['readonly']), b['stride'], manifest.fnv1a(b['name']))
                   for b in r['srv'])
    table('srv_buffers', srv, 20, 'GpuStructuredBufferDesc')
    tex = b''.join(struct.pack('<8I', VF, t['binding'], t['space'], 0, t['mode'], int(t['depth']),
                               2 if t['depth'] else 0, manifest.fnv1a(t['name'])) for t in r['textures'])
    table('texture_bindings', tex, 32, 'GpuTextureBindingDesc')
    smp = b''.join(struct.pack('<4I', VF, s['type'], s['binding'], 2) for s in r['samplers'])
    table('sampler_bindings', smp, 16, 'GpuSamplerBindingDesc')
    if r['push']:
        struct.pack_into('<I', root, OFF['push_constants_size'], 4)
        root[OFF['push_constants_stage']] = 1 if r['push'][0] == 'vertex' else 2
        struct.pack_into('<II', root, OFF['push_constants_binding'], r['push'][1], int(r['push'][0] == 'vertex'))
    struct.pack_into('<I', root, OFF['has_srv_heap'], int(r['heap']))
    struct.pack_into('<III', root, OFF['has_vs'], int('vs' in r['code']), int('ps' in r['code']), 0)
    struct.pack_into('<I', root, OFF['fs_output_mask'], r['output_mask'])
    total = ROOT_SIZE + len(tail)
    struct.pack_into('<QQQIIII', root, 0, BLOB_MAGIC, total, manifest.fnv1a('ShaderVariantBlobAsset'),
                     BLOB_VERSION, 0, 0, 0)
    return bytes(root + tail)


PROPERTY_TYPES = {'FLOAT': 0, 'VEC2': 1, 'VEC3': 2, 'VEC4': 3, 'MAT4': 4, 'TEXTURE': 5, 'COLOR3': 6, 'COLOR4': 7,
                  'RENDER_TARGET': 8, 'UINT': 9}
TEXTURE_DEFAULTS = {'white': 1, 'normal': 2, 'black': 3, 'orm': 4}
TEXTURE_KINDS = {'cube': 1, 'array': 2, '3d': 3}
MATERIAL_SHADER_ROOT = 80
PROPERTY_SIZE = 20
MAX_PROPERTIES = 64


def read_interfaces(path):
    """[(name, data words, [property dicts])] of an interfaces manifest; SystemExit on a fault."""
    out = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            where = '%s:%d' % (path, n)
            if words[0] == '@interface':
                if len(words) != 3 or not words[2].isdigit():
                    sys.exit('shaderblob: %s: @interface NAME WORDS' % where)
                out.append((words[1], int(words[2]), []))
                continue
            if not out or len(words) < 3 or words[1] not in PROPERTY_TYPES or not words[2].isdigit():
                sys.exit('shaderblob: %s: property %r' % (where, line.strip()))
            p = {'name': words[0], 'type': PROPERTY_TYPES[words[1]], 'offset': int(words[2]), 'array': 0,
                 'default': 0, 'kind': 0}
            for w in words[3:]:
                if w.isdigit():
                    p['array'] = int(w)
                elif w.startswith('default=') and w[8:] in TEXTURE_DEFAULTS:
                    p['default'] = TEXTURE_DEFAULTS[w[8:]]
                elif w.startswith('kind=') and w[5:] in TEXTURE_KINDS:
                    p['kind'] = TEXTURE_KINDS[w[5:]]
                else:
                    sys.exit('shaderblob: %s: word %r' % (where, w))
            out[-1][2].append(p)
    for name, words, props in out:
        if len(props) > MAX_PROPERTIES:
            sys.exit('shaderblob: interface %s: %d properties, at most %d' % (name, len(props), MAX_PROPERTIES))
    return out


def pack_interface(words, props):
    """A MaterialShaderBlobAsset: header, data words at 56, the property table at 60, then names."""
    table_at = MATERIAL_SHADER_ROOT
    names_at = table_at + PROPERTY_SIZE * len(props)
    blob = bytearray(names_at)
    names = bytearray()
    for i, p in enumerate(props):
        at = table_at + PROPERTY_SIZE * i
        text = p['name'].encode()
        struct.pack_into('<iI', blob, at, names_at + len(names) - at, len(text))
        struct.pack_into('<BxHBxHB', blob, at + 8, p['type'], p['offset'], p['default'], p['array'], p['kind'])
        names += text + b'\0'
    blob += names
    while len(blob) % 8:
        blob += b'\0'
    struct.pack_into('<I', blob, 56, words)
    if props:
        struct.pack_into('<iIII', blob, 60, table_at - 60, PROPERTY_SIZE * len(props), PROPERTY_SIZE,
                         manifest.fnv1a('MaterialShaderPropertyBlob'))
    struct.pack_into('<QQQIIII', blob, 0, BLOB_MAGIC, len(blob), manifest.fnv1a('MaterialShaderBlobAsset'),
                     BLOB_VERSION, 0, 0, 0)
    return bytes(blob)


def emit(cpp, name, blob, root_type, getter):
    rows = [', '.join('0x%02x' % b for b in blob[i:i + 16]) for i in range(0, len(blob), 16)]
    cpp.append('alignas(16) static const u8 %s_bytes[%d] = {' % (name, len(blob)))
    cpp += ['    %s,' % row for row in rows]
    cpp.append('};')
    cpp.append('const %s* %s() {' % (root_type, getter))
    cpp.append('    return (const %s*)%s_bytes;' % (root_type, name))
    cpp.append('}')
    cpp.append('')


def main():
    if len(sys.argv) not in (6, 7):
        sys.exit('usage: shaderblob.py MANIFEST SPV_DIR OUT_HEADER OUT_SOURCE HEADER_INCLUDE [INTERFACES]')
    records = manifest.read_or_exit(sys.argv[1], 'shaderblob')
    h = ['// Generated by tools/pipelinegen/shaderblob.py from %s: do not edit.' % os.path.basename(sys.argv[1]),
         '// Cooked shader variants built into the program.', '#pragma once', '',
         '#include "qv/src/engine/rendering/renderer_shader_blob.h"', '']
    cpp = ['// Generated by tools/pipelinegen/shaderblob.py: do not edit.', '#include "%s"' % sys.argv[5], '']
    for r in records:
        if r['kind'] != 'graphics':
            sys.exit('shaderblob: %s: only graphics variants are packed' % r['where'])
        blob = pack(r, sys.argv[2])
        name = r['getter']
        h.append('const ShaderVariantBlobAsset* %s_variant_blob();' % name)
        emit(cpp, name, blob, 'ShaderVariantBlobAsset', '%s_variant_blob' % name)
    for name, words, props in (read_interfaces(sys.argv[6]) if len(sys.argv) == 7 else []):
        h.append('const MaterialShaderBlobAsset* material_shader_blob_%s();' % name)
        emit(cpp, 'interface_' + name, pack_interface(words, props), 'MaterialShaderBlobAsset',
             'material_shader_blob_%s' % name)
    for path, text in ((sys.argv[3], '\n'.join(h) + '\n'), (sys.argv[4], '\n'.join(cpp))):
        if not (os.path.exists(path) and open(path).read() == text):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)


if __name__ == '__main__':
    main()
