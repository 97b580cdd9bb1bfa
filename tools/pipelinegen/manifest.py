"""Reads the built-in pipeline manifest (qv/src/engine/rendering/pipelines.manifest).

One record per line, eight cells separated by '|':

  name [getter=G] [twin] [unread=A,B] | kind | uniform blocks | buffers | textures | samplers | glue: ... | code: ...

"twin" marks the per-binding twin of the record of the same name on the line above, which reads
the texture heap: the same pipeline with its textures at fixed registers, for devices without
bindless tables. Its getter defaults to NAME_per_binding; the record's own getter returns the
twin on such devices. Twins are not records of the table (BUILTIN_PIPELINE_COUNT counts the rest).
"unread=" names resources of the record (block or buffer names) that its shaders do not read: they
stay in the record's layout, and the shader check does not ask a module to declare them.

kind      "compute XxYxZ", or "graphics" with notes in parentheses separated by ';':
          "base-instance constant bN", "fragment root constant bN", "texture heap",
          "no colour output", "output mask 0xM".
uniforms  "Name bN SIZE" entries separated by ';' (SIZE in bytes), or '-'.
buffers   "[Name] tN|uN [(STRIDE)]" entries; t is read, u written; '-' for none.
textures  storage textures "uN FORMAT [array|3D]" and sampled ones
          "[Name] tN [(depth)|(bindless)|(cube)|(3d)|(bindless_3d)]".
samplers  "sN kind" entries separated by ',' (linear, nearest, depth, linear-clamp, aniso).
glue      "-" or words: bindings, apply, uniform=SIZE@bN, dispatch=MODE:FORM[:GROUP]
          (MODE both or size; FORM 2D, 1D or item), material.
code      "-" or stage=module words: vs=, ps= (graphics), cs= (compute); a module is the
          base name of qv/shaders/<module>.<stage>.hlsl.
'@group NAME' starts a group; '#' starts a comment.
"""
import re

SAMPLERS = {'linear': 0, 'nearest': 1, 'depth': 2, 'linear-clamp': 3, 'aniso': 4}
TEXTURE_MODES = {'': 0, 'depth': 0, 'bindless': 2, '3d': 3, 'cube': 4, 'bindless_array': 5, 'bindless_3d': 6}


class ManifestError(Exception):
    pass


def snake(name):
    s = name.lstrip('_')
    s = re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', s)
    s = re.sub(r'([A-Z]+)([A-Z][a-z])', r'\1_\2', s)
    return s.lower()


def fnv1a(text):
    h = 0x811c9dc5
    for b in text.encode():
        h = ((h ^ b) * 0x01000193) & 0xffffffff
    return h


def entries(cell, sep=';'):
    cell = cell.strip()
    if cell == '-' or cell == '':
        return []
    return [e.strip() for e in cell.split(sep)]


def parse_record(line, group, where):
    cells = [c.strip() for c in line.split('|')]
    if len(cells) != 8:
        raise ManifestError('%s: %d cells, expected 8' % (where, len(cells)))
    head = cells[0].split()
    r = {'name': head[0], 'getter': head[0], 'group': group, 'where': where, 'twin': False, 'unread': []}
    if 'twin' in head[1:]:
        r['twin'] = True
        r['getter'] = head[0] + '_per_binding'
    for word in head[1:]:
        if word == 'twin':
            continue
        if word.startswith('getter='):
            r['getter'] = word[7:]
        elif word.startswith('unread='):
            r['unread'] = word[7:].split(',')
        else:
            raise ManifestError('%s: unknown word %r' % (where, word))
    kind = cells[1]
    m = re.match(r'compute (\d+)x(\d+)x(\d+)$', kind)
    r['push'] = None
    r['heap'] = False
    r['output_mask'] = 1
    if m:
        r['kind'] = 'compute'
        r['group_size'] = tuple(int(x) for x in m.groups())
    else:
        m = re.match(r'graphics(?: \((.*)\))?$', kind)
        if not m:
            raise ManifestError('%s: kind %r' % (where, kind))
        r['kind'] = 'graphics'
        for note in entries(m.group(1) or ''):
            n = re.match(r'(base-instance|fragment root) constant b(\d+)$', note)
            if n:
                r['push'] = ('vertex' if n.group(1) == 'base-instance' else 'fragment', int(n.group(2)))
            elif note == 'texture heap':
                r['heap'] = True
            elif note == 'no colour output':
                r['output_mask'] = 0
            elif note.startswith('output mask 0x'):
                r['output_mask'] = int(note[12:], 16)
            else:
                raise ManifestError('%s: note %r' % (where, note))
    r['uniforms'] = []
    for e in entries(cells[2]):
        m = re.match(r'(\w+) b(\d+) (\d+)$', e)
        if not m:
            raise ManifestError('%s: uniform block %r' % (where, e))
        r['uniforms'].append({'name': m.group(1), 'binding': int(m.group(2)), 'size': int(m.group(3))})
    r['srv'] = []
    r['uav'] = []
    for e in entries(cells[3]):
        m = re.match(r'(?:(\w+) )?([tu])(\d+)(?: \((\d+)\))?$', e)
        if not m:
            raise ManifestError('%s: buffer %r' % (where, e))
        name, cls, reg, stride = m.groups()
        b = {'name': name or ('buffer_%s%s' % (cls, reg)), 'binding': int(reg), 'stride': int(stride or 0),
             'readonly': cls == 't'}
        # In a graphics record a written buffer is one of the read-buffer table with readonly 0.
        (r['srv'] if cls == 't' or r['kind'] == 'graphics' else r['uav']).append(b)
    r['storage'] = []
    r['textures'] = []
    for e in entries(cells[4]):
        m = re.match(r'u(\d+) (\w+)(?: (array|3D))?$', e)
        if m:
            r['storage'].append({'name': 'storage_u%s' % m.group(1), 'binding': int(m.group(1)),
                                 'format': m.group(2), 'array': m.group(3) == 'array', 'is_3d': m.group(3) == '3D'})
            continue
        m = re.match(r'(?:(\w+) )?t(\d+)(?: \((\w+)\))?$', e)
        if not m or (m.group(3) or '') not in TEXTURE_MODES:
            raise ManifestError('%s: texture %r' % (where, e))
        name, reg, mode = m.group(1) or ('texture_t%s' % m.group(2)), int(m.group(2)), m.group(3) or ''
        r['textures'].append({'name': name, 'binding': reg, 'mode': TEXTURE_MODES[mode], 'depth': mode == 'depth',
                              'space': 3 if mode == 'cube' and reg == 8192 else 5 if mode == 'bindless_3d' else 2,
                              'bindless': mode in ('bindless', 'bindless_3d', 'bindless_array') or
                              (mode == 'cube' and reg == 8192)})
    r['samplers'] = []
    for e in entries(cells[5], ','):
        m = re.match(r's(\d+) ([\w-]+)$', e)
        if not m or m.group(2) not in SAMPLERS:
            raise ManifestError('%s: sampler %r' % (where, e))
        r['samplers'].append({'binding': int(m.group(1)), 'type': SAMPLERS[m.group(2)]})
    if not cells[6].startswith('glue:') or not cells[7].startswith('code:'):
        raise ManifestError('%s: glue and code cells' % where)
    g = {'bindings': False, 'apply': False, 'uniforms': [], 'dispatch': None, 'material': False}
    for word in cells[6][5:].split():
        if word == '-':
            continue
        if word in ('bindings', 'apply', 'material'):
            g[word] = True
        elif word.startswith('uniform='):
            m = re.match(r'uniform=(\d+)@b(\d+)$', word)
            g['uniforms'].append((int(m.group(1)), int(m.group(2))))
        elif word.startswith('dispatch='):
            parts = word[9:].split(':')
            if len(parts) < 2 or parts[0] not in ('both', 'size') or parts[1] not in ('2D', '1D', 'item'):
                raise ManifestError('%s: dispatch %r' % (where, word))
            g['dispatch'] = {'mode': parts[0], 'form': parts[1], 'group': parts[2] if len(parts) > 2 else None}
        else:
            raise ManifestError('%s: glue word %r' % (where, word))
    r['glue'] = g
    code = {}
    for word in cells[7][5:].split():
        if word == '-':
            continue
        stage, _, module = word.partition('=')
        if stage not in (('vs', 'ps') if r['kind'] == 'graphics' else ('cs',)) or not module:
            raise ManifestError('%s: code %r' % (where, word))
        code[stage] = module
    r['code'] = code
    names = {u['name'] for u in r['uniforms']} | {b['name'] for b in r['srv'] + r['uav']}
    for name in r['unread']:
        if name not in names:
            raise ManifestError('%s: unread %r names no block or buffer of the record' % (where, name))
    check_glue(r)
    return r


def check_glue(r):
    g = r['glue']
    where = r['where']
    for size, binding in g['uniforms']:
        if not any(u['binding'] == binding and u['size'] == size for u in r['uniforms']):
            raise ManifestError('%s: uniform glue %d@b%d names no block of the record' % (where, size, binding))
    if g['dispatch']:
        if r['kind'] != 'compute':
            raise ManifestError('%s: dispatch glue on a graphics record' % where)
        x, y, _ = r['group_size']
        form = g['dispatch']['form']
        want = 'item' if (x, y) == (1, 1) else ('2D' if y > 1 else '1D')
        if form != want:
            raise ManifestError('%s: dispatch form %s for a %dx%d group' % (where, form, x, y))
        group = g['dispatch']['group']
        if group and group != ('%dx%d' % (x, y) if form == '2D' else '%d' % x):
            raise ManifestError('%s: dispatch group %s for a %dx%d group' % (where, group, x, y))


def read_or_exit(path, tool):
    """The records, or the program ends with the reader's refusal."""
    try:
        return read(path)
    except ManifestError as e:
        raise SystemExit('%s: %s' % (tool, e))


def twin_of(records):
    """Links each twin to its record (the line above, same name, texture heap) as r['twin_record']."""
    prev = None
    for r in records:
        if r['twin']:
            if not prev or prev['name'] != r['name'] or not prev['heap'] or prev['twin']:
                raise ManifestError('%s: twin %s follows no texture-heap record of its name' % (r['where'],
                                                                                               r['name']))
            if r['heap'] or any(t['bindless'] for t in r['textures']):
                raise ManifestError('%s: twin %s reads the texture heap' % (r['where'], r['name']))
            prev['twin_record'] = r
        prev = r


def table(records):
    """The records of the table: every record but the twins."""
    return [r for r in records if not r['twin']]


def read(path):
    records = []
    group = None
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            if line.startswith('@group '):
                group = line[7:].strip()
                continue
            records.append(parse_record(line, group, '%s:%d' % (path, n)))
    twin_of(records)
    getters = set()
    for r in records:
        if r['getter'] in getters:
            raise ManifestError('%s: getter %s_desc twice' % (r['where'], r['getter']))
        getters.add(r['getter'])
    return records
