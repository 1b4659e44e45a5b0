"""The examples run, and do what they say."""

import os
import re
import subprocess
import sys

import numpy as np
from PIL import Image

import tarvok
from conftest import CLI, SOURCE, fixture

EXAMPLE = os.path.join(SOURCE, "examples", "contact_sheet.py")


def _tiles(stdout):
    return [(int(m.group(1)), int(m.group(2)), int(m.group(3)))
            for m in re.finditer(r"^#(\d+) \S+ at (\d+),(\d+)$", stdout, re.M)]


def test_contact_sheet_example(tmp_path):
    path = fixture("pulldown.mpg")
    out = tmp_path / "sheet.png"
    run = subprocess.run([sys.executable, EXAMPLE, path, os.fspath(out), "--count", "6",
                          "--width", "600"], capture_output=True, text=True, check=True)
    tiles = _tiles(run.stdout)
    sheet = np.asarray(Image.open(out).convert("RGB"))
    with tarvok.open(path, audio=False) as f:
        total = len(f)
        assert [n for n, _, _ in tiles] == [(2 * k + 1) * total // 12 for k in range(6)]
        # 3 columns of (600 - 4 * 8) / 3 pixels in the pictures' 4:3 shape, 2 rows.
        tile_w, tile_h = 188, 142
        assert sheet.shape == (8 + 2 * (tile_h + 14 + 8), 600, 3)
        for number, x, y in tiles:
            scaled = Image.fromarray(f.frame(number).rgb()).resize((tile_w, tile_h), Image.BICUBIC)
            assert np.array_equal(sheet[y:y + tile_h, x:x + tile_w], np.asarray(scaled)), number

    # The CLI's sheet takes the same frames (its captions are of another height).
    cli_run = subprocess.run([CLI, "sheet", path, "-o", os.fspath(tmp_path / "cli.png"),
                              "--count", "6", "--width", "600"], capture_output=True, text=True,
                             check=True)
    assert [(n, x) for n, x, _ in _tiles(cli_run.stdout)] == [(n, x) for n, x, _ in tiles]


def test_the_readmes_example_runs(capsys):
    with open(os.path.join(SOURCE, "README.md")) as readme:
        text = readme.read()
    code = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    exec(code.replace('"movie.vob"', repr(fixture("dvd_mp2.mpg"))), {})
    assert capsys.readouterr().out == "150 25\n"
