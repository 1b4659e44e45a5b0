"""Several files as one stream: a DVD-style program stream cut into a VOB set,
opened by the package (join=True, or a list of files) and by the CLI (--join,
--append), gives the single file's frames and samples."""

import os
import shutil

import numpy as np

import tarvok
from conftest import CLI, cli, cli_framemd5, fixture, md5, run


def vob_set(tmp_path, shares=(0.37, 0.33)):
    """VTS_01_1.VOB ... cut from the DVD fixture at pack boundaries (2048 bytes)."""
    data = open(fixture("dvd_mp2.mpg"), "rb").read()
    bounds = [0]
    for share in shares:
        bounds.append(bounds[-1] + int(len(data) * share) // 2048 * 2048)
    bounds.append(len(data))
    names = []
    for i in range(len(bounds) - 1):
        name = os.path.join(tmp_path, f"VTS_01_{i + 1}.VOB")
        with open(name, "wb") as out:
            out.write(data[bounds[i]:bounds[i + 1]])
        names.append(name)
    return names


def test_join_and_list_read_the_single_files_frames_and_samples(tmp_path):
    names = vob_set(tmp_path)
    with tarvok.open(fixture("dvd_mp2.mpg"), index="full") as single:
        frames = [md5(single[n].data) for n in (0, 40, 77, len(single) - 1)]
        samples = single.samples(30000, 5000)
        count = len(single)
    for opened in (tarvok.open(names[0], join=True), tarvok.open(names),
                   tarvok.open(names, index="full")):
        with opened as f:
            assert len(f) == count
            assert f.files == [(n, os.path.getsize(n)) for n in names]
            assert [md5(f[n].data) for n in (0, 40, 77, count - 1)] == frames
            assert np.array_equal(f.samples(30000, 5000), samples)
    # Without join the first file is read alone.
    with tarvok.open(names[0], format=None) as f:
        assert f.files == [(names[0], os.path.getsize(names[0]))]
        assert len(f) < count


def test_cli_join_and_append(tmp_path):
    names = vob_set(tmp_path)
    expected = cli_framemd5(fixture("dvd_mp2.mpg"))
    out = cli("framemd5", names[0], "--join")
    assert [l.split(",")[-1].strip() for l in out.splitlines() if not l.startswith("#")] == expected
    out = cli("framemd5", names[0], "--append", names[1], "--append", names[2])
    assert [l.split(",")[-1].strip() for l in out.splitlines() if not l.startswith("#")] == expected
    # The menu file is never joined; info lists the files with their sizes.
    shutil.copy(names[2], os.path.join(tmp_path, "VTS_01_0.VOB"))
    text = cli("info", names[0], "--join")
    listed = [line for line in text.splitlines() if line.endswith(" bytes)")]
    assert len(listed) == 3
    for name, line in zip(names, listed):
        assert line.split()[-3:] == [name, f"({os.path.getsize(name)}", "bytes)"]
    # A missing middle file ends the set, said in one line.
    os.rename(names[1], os.path.join(tmp_path, "VTS_01_9.VOB"))
    result = run([CLI, "info", names[0], "--join"])
    assert result.returncode == 0
    warnings = [l for l in result.stderr.decode().splitlines() if "missing" in l]
    assert warnings == [f"tarvok: {names[1]} is missing: the VOB set ends with {names[0]}"]
