"""The shader check against fixture shaders, and the manifest reader's refusals."""
import os
import shutil
import subprocess
import tempfile
import unittest

import check_shaders
import manifest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = all(shutil.which(t) for t in ('glslc', 'spirv-val', 'spirv-cross'))
GOOD = ('fixture | graphics | _Params b0 32 | _Items t2 (16) | source t0 | s1 linear | glue: bindings apply | '
        'code: vs=fixture ps=fixture')


def compile_fixtures(out):
    for stage, glslc_stage in (('vs', 'vertex'), ('ps', 'fragment')):
        subprocess.run(['glslc', '-x', 'hlsl', '-fhlsl-iomap', '-fshader-stage=' + glslc_stage, '-fentry-point=main',
                        '--target-env=vulkan1.1', '-fcbuffer-binding-base', '0', '-ftexture-binding-base', '32',
                        '-fsampler-binding-base', '64', '-fuav-binding-base', '96', '-o',
                        os.path.join(out, 'fixture_%s.spv' % stage),
                        os.path.join(HERE, 'fixtures', 'fixture.%s.hlsl' % stage)], check=True)


@unittest.skipUnless(TOOLS, 'glslc, spirv-val and spirv-cross are needed')
class CheckShaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        compile_fixtures(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def errors(self, line):
        return check_shaders.check_record(manifest.parse_record(line, 'fixtures', 'fixture'), self.tmp)

    def test_matching_record_passes(self):
        self.assertEqual(self.errors(GOOD), [])

    def test_differences_are_reported(self):
        cases = [
            (GOOD.replace('b0 32', 'b0 48'), 'uniform block _Params holds 32 bytes, the record declares 48'),
            (GOOD.replace('t2 (16)', 't2 (32)'), 'buffer _Items has a stride of 16 bytes, the record declares 32'),
            (GOOD.replace('source t0', 'source t3'), "texture 'source' at set 2 binding 32 is not in the record"),
            (GOOD.replace('s1 linear', 's1 linear, s2 nearest'), 'sampler s2 (set 2 binding 66) is declared by none'),
            (GOOD.replace('graphics', 'graphics (base-instance constant b1)'), 'root constant of 0 bytes'),
            (GOOD.replace('ps=fixture', 'ps=missing'), 'no compiled module'),
        ]
        for line, text in cases:
            errors = self.errors(line)
            self.assertTrue(any(text in e for e in errors), '%s not in %s' % (text, errors))

    def test_unread_resources_and_bindless_tables_need_no_declaration(self):
        extra = GOOD.replace('_Items t2 (16)', '_Items t2 (16); _Spare t5')
        self.assertTrue(any('buffer _Spare' in e for e in self.errors(extra)))
        self.assertEqual(self.errors(extra.replace('fixture |', 'fixture unread=_Spare |')), [])
        heap = GOOD.replace('graphics', 'graphics (texture heap)').replace('source t0', 'source t0; _Cube t8192 (cube)')
        self.assertEqual(self.errors(heap), [])

    def test_an_invalid_module_fails_validation(self):
        bad = os.path.join(self.tmp, 'broken_ps.spv')
        with open(os.path.join(self.tmp, 'fixture_ps.spv'), 'rb') as f:
            data = bytearray(f.read())
        data[20:24] = b'\xff\xff\xff\xff'  # the first instruction's word
        with open(bad, 'wb') as f:
            f.write(data)
        ok, _ = check_shaders.validate(bad)
        self.assertFalse(ok)


class ManifestReader(unittest.TestCase):
    def test_refusals(self):
        cases = [
            ('a | graphics | - | - | - | - | glue: - ', '7 cells'),
            ('a | compute 8x8 | - | - | - | - | glue: - | code: -', 'kind'),
            ('a | compute 8x8x1 | _P b0 | - | - | - | glue: - | code: -', 'uniform block'),
            ('a | compute 8x8x1 | - | - | t0 (weird) | - | glue: - | code: -', 'texture'),
            ('a | compute 8x8x1 | - | - | - | s0 fuzzy | glue: - | code: -', 'sampler'),
            ('a | compute 64x1x1 | - | - | - | - | glue: dispatch=both:2D:8x8 | code: -', 'dispatch form 2D'),
            ('a | compute 8x8x1 | _P b0 16 | - | - | - | glue: uniform=32@b0 | code: -', 'names no block'),
            ('a | compute 8x8x1 | - | - | - | - | glue: dispatch=both:2D:16x8 | code: -', 'dispatch group 16x8'),
            ('a | compute 8x8x1 | - | - | - | - | glue: dispatch=all:2D | code: -', 'dispatch'),
            ('a | graphics | - | - | - | - | glue: - | code: cs=x', 'code'),
            ('a unread=_Q | compute 8x8x1 | _P b0 16 | - | - | - | glue: - | code: -', 'unread'),
        ]
        for line, text in cases:
            with self.assertRaises(manifest.ManifestError) as cm:
                manifest.parse_record(line, 'g', 'where')
            self.assertIn(text, str(cm.exception), line)

    def test_twins_follow_a_texture_heap_record_of_their_name(self):
        heap = 'a | graphics (texture heap) | - | - | _Textures t0 (bindless) | - | glue: - | code: -'
        twin = 'a twin | graphics | - | - | albedo t0 | - | glue: - | code: -'
        records = [manifest.parse_record(heap, 'g', '1'), manifest.parse_record(twin, 'g', '2')]
        manifest.twin_of(records)
        self.assertIs(records[0]['twin_record'], records[1])
        self.assertEqual(records[1]['getter'], 'a_per_binding')
        self.assertEqual(manifest.table(records), records[:1])
        refused = [
            [twin],                                                   # nothing above it
            [heap.replace('(texture heap)', ''), twin],               # above it no heap
            [heap.replace('a |', 'b |'), twin],                       # another name
            [heap, twin.replace('graphics', 'graphics (texture heap)')],  # the twin reads the heap
        ]
        for lines in refused:
            with self.assertRaises(manifest.ManifestError):
                manifest.twin_of([manifest.parse_record(l, 'g', str(i)) for i, l in enumerate(lines)])

    def test_names_and_hashes(self):
        self.assertEqual(manifest.snake('_MaterialDataFS'), 'material_data_fs')
        self.assertEqual(manifest.snake('sourceTexture'), 'source_texture')
        self.assertEqual(manifest.fnv1a(''), 0x811c9dc5)
        self.assertEqual(manifest.fnv1a('a'), 0xe40c292c)

    def test_the_manifest_holds_every_record(self):
        records = manifest.read(os.path.join(HERE, '..', '..', 'qv', 'src', 'engine', 'rendering',
                                             'pipelines.manifest'))
        table = manifest.table(records)
        self.assertEqual(len(table), 173)
        self.assertEqual(sum(r['kind'] == 'graphics' for r in table), 66)
        # Every twin stands beside a texture-heap record of its name and reads no table itself.
        for r in records:
            if r['twin']:
                self.assertFalse(r['heap'], r['name'])
            elif r['heap'] and r['code']:
                self.assertIn('twin_record', r, r['name'])


if __name__ == '__main__':
    unittest.main()
