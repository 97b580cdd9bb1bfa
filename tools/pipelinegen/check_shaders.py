#!/usr/bin/env python3
"""Checks the compiled built-in shaders against the pipeline manifest.

  check_shaders.py MANIFEST SPV_DIR

Every module a record names (SPV_DIR/<module>_<stage>.spv) must pass spirv-val, and its
reflection (spirv-cross --reflect) must agree with the record under the register convention
(space = descriptor set; binding = base + register with b 0, t 32, s 64, u 96): uniform block
sizes, buffer strides, sampled and storage textures, samplers, the root constant and the
compute group size. Every resource of the record must be declared by one of its modules (but the
bindless tables, which are bound for every draw of a texture-heap pipeline whether its shaders
read them or not, and the resources the record lists as unread), and every resource a module
declares must be in the record. Exit status 1 on any difference.
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manifest  # noqa: E402

BASE_B, BASE_T, BASE_S, BASE_U = 0, 32, 64, 96


def reflect(spv):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'reflect.json')
        subprocess.run(['spirv-cross', spv, '--reflect', '--output', out], check=True, capture_output=True)
        with open(out) as f:
            return json.load(f)


def validate(spv):
    p = subprocess.run(['spirv-val', '--target-env', 'vulkan1.1', spv], capture_output=True, text=True)
    return p.returncode == 0, (p.stdout + p.stderr).strip()


def expected(r):
    """Resources the record declares, keyed by (class, set, binding)."""
    want = {}
    for u in r['uniforms']:
        want[('ubo', 0, BASE_B + u['binding'])] = {'size': u['size'], 'what': 'uniform block %s' % u['name'],
                                                   'optional': u['name'] in r['unread']}
    for b in r['srv']:
        base = BASE_T if b['readonly'] else BASE_U
        want[('ssbo', 1, base + b['binding'])] = {'stride': b['stride'], 'what': 'buffer %s' % b['name'],
                                                  'optional': b['name'] in r['unread']}
    for b in r['uav']:
        want[('ssbo', 1, BASE_U + b['binding'])] = {'stride': b['stride'], 'what': 'buffer %s' % b['name']}
    for s in r['storage']:
        want[('image', 0, BASE_U + s['binding'])] = {'what': 'storage texture u%d' % s['binding']}
    for t in r['textures']:
        reg = 0 if t['space'] in (3, 5) else t['binding']  # the cube and 3D tables start their sets
        want[('texture', t['space'], BASE_T + reg)] = {'what': 'texture %s' % t['name'], 'optional': t['bindless']}
    for s in r['samplers']:
        want[('sampler', 2, BASE_S + s['binding'])] = {'what': 'sampler s%d' % s['binding']}
    return want


SCALAR_SIZES = {'uint': 4, 'int': 4, 'float': 4, 'uvec2': 8, 'ivec2': 8, 'vec2': 8, 'uvec3': 12, 'ivec3': 12,
                'vec3': 12, 'uvec4': 16, 'ivec4': 16, 'vec4': 16, 'mat4': 64}


def push_constant_size(refl, pc):
    """Bytes of a push-constant block: its reported size, else the end of its last member."""
    if 'block_size' in pc:
        return pc['block_size']
    end = 0
    for m in refl.get('types', {}).get(pc['type'], {}).get('members', []):
        end = max(end, m.get('offset', 0) + SCALAR_SIZES.get(m['type'], 4))
    return end


def found(refl):
    got = {}
    types = refl.get('types', {})
    for u in refl.get('ubos', []):
        got[('ubo', u['set'], u['binding'])] = {'size': u['block_size'], 'name': u['name']}
    for b in refl.get('ssbos', []):
        stride = 0
        members = types.get(b['type'], {}).get('members', [])
        if members and 'array_stride' in members[0]:
            stride = members[0]['array_stride']
        got[('ssbo', b['set'], b['binding'])] = {'stride': stride, 'name': b['name']}
    for i in refl.get('images', []):
        got[('image', i['set'], i['binding'])] = {'name': i['name']}
    for t in refl.get('separate_images', []):
        got[('texture', t['set'], t['binding'])] = {'name': t['name']}
    for s in refl.get('separate_samplers', []):
        got[('sampler', s['set'], s['binding'])] = {'name': s['name']}
    return got


def check_record(r, spv_dir):
    errors = []
    if not r['code']:
        return errors
    want = expected(r)
    seen = set()
    push = 0
    for stage, module in sorted(r['code'].items()):
        spv = os.path.join(spv_dir, '%s_%s.spv' % (module, stage))
        where = '%s (%s)' % (r['name'], os.path.basename(spv))
        if not os.path.exists(spv):
            errors.append('%s: no compiled module' % where)
            continue
        ok, text = validate(spv)
        if not ok:
            errors.append('%s: spirv-val: %s' % (where, text))
        refl = reflect(spv)
        for pc in refl.get('push_constants', []):
            push = max(push, push_constant_size(refl, pc))
        if r['kind'] == 'compute':
            size = refl['entryPoints'][0].get('workgroup_size')
            if tuple(size) != r['group_size']:
                errors.append('%s: group size %s, the record has %s' % (where, tuple(size), r['group_size']))
        for key, res in found(refl).items():
            seen.add(key)
            if key not in want:
                errors.append('%s: %s %r at set %d binding %d is not in the record' % (where, key[0], res['name'],
                                                                                     key[1], key[2]))
                continue
            w = want[key]
            if 'size' in w and res['size'] != w['size']:
                errors.append('%s: %s holds %d bytes, the record declares %d' % (where, w['what'], res['size'],
                                                                                 w['size']))
            if w.get('stride') and res['stride'] != w['stride']:
                errors.append('%s: %s has a stride of %d bytes, the record declares %d' % (
                    where, w['what'], res['stride'], w['stride']))
    for key, w in want.items():
        if key not in seen and not w.get('optional'):
            errors.append('%s: %s (set %d binding %d) is declared by none of its shaders' % (r['name'], w['what'],
                                                                                             key[1], key[2]))
    record_push = 4 if r.get('push') else 0
    if push != record_push:
        errors.append('%s: root constant of %d bytes, the record has %d' % (r['name'], push, record_push))
    return errors


def check(records, spv_dir):
    errors = []
    checked = 0
    for r in records:
        if r['code']:
            checked += 1
            errors += check_record(r, spv_dir)
    return checked, errors


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: check_shaders.py MANIFEST SPV_DIR')
    records = manifest.read_or_exit(sys.argv[1], 'check_shaders')
    checked, errors = check(records, sys.argv[2])
    for e in errors:
        print('check_shaders: ' + e)
    print('check_shaders: %d records with shaders, %d differences' % (checked, len(errors)))
    sys.exit(1 if errors else 0)


if __name__ == '__main__':
    main()
