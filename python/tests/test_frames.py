"""Frames through the package equal the CLI's and FFmpeg's, in every format."""

import os

import numpy as np
import pytest

import tarvok
from conftest import cli, cli_framemd5, ffmpeg_frames, fixture, md5, media

# Several encoders and muxers: MPEG-1 and MPEG-2 elementary streams, VCD, DVD,
# 3:2 pulldown from mjpegtools, field pictures from the stream writer.
FILES = ["m1v_ibbp.m1v", "m2v_open.m2v", "vcd.mpg", "dvd_mp2.mpg", "pulldown.mpg",
         "sg_fields_ibbp.m2v"]


@pytest.mark.parametrize("index", ["fast", "full"])
@pytest.mark.parametrize("name", FILES)
def test_linear_and_random_frames_equal_the_cli(name, index, rng):
    path = fixture(name)
    expected = cli_framemd5(path, full=index == "full")
    with tarvok.open(path, index=index, audio=False) as f:
        assert len(f) == len(expected)
        linear = [md5(fr.data) for fr in f.frames()]
        assert linear == expected
        for n in rng.sample(range(len(f)), min(len(f), 25)):
            fr = f.frame(n)
            assert fr.number == n
            assert md5(fr.data) == expected[n], f"frame {n}"


@pytest.mark.parametrize("name", ["m2v_closed.m2v", "dvd_mp2.mpg", "svcd.mpg"])
def test_frames_equal_ffmpegs_decode(name, rng):
    path = fixture(name)
    reference = ffmpeg_frames(path)
    with tarvok.open(path, index="full", audio=False) as f:
        assert len(f) == len(reference)
        for n in sorted(rng.sample(range(len(f)), 12), reverse=True):
            fr = f.frame(n)
            assert fr.data.tobytes() == reference[n], f"frame {n}"
        assert [fr.data.tobytes() for fr in f.frames(0, 10)] == reference[:10]


def test_frame_properties_equal_the_clis_list():
    path = fixture("pulldown.mpg")
    lines = [line.split() for line in cli("frames", "--list", path).splitlines()
             if not line.startswith("#")]
    with tarvok.open(path, format=None, audio=False) as f:
        got = [[str(fr.number), fr.picture_type, f"{fr.time:.6f}", str(int(fr.top_field_first)),
                str(int(fr.repeat_first_field)), str(int(fr.progressive_frame))]
               for fr in f.frames()]
    assert got == lines
    # 3:2 pulldown: every other frame shows its first field again.
    assert {line[4] for line in lines} == {"0", "1"}


# Shapes and dtypes follow the format; the bytes are the CLI's raw picture.
SHAPES = {
    "I420": ((576 * 3 // 2, 720), np.uint8),
    "YV12": ((576 * 3 // 2, 720), np.uint8),
    "YUY2": ((576, 720, 2), np.uint8),
    "YUYV": ((576, 720, 2), np.uint8),
    "UYVY": ((576, 720, 2), np.uint8),
    "BGR3": ((576, 720, 3), np.uint8),
    "BGRA": ((576, 720, 4), np.uint8),
    "BGR4": ((576, 720, 4), np.uint8),
    "R32C": ((576, 720, 4), np.uint8),
    "R555": ((576, 720), np.uint16),
    "R565": ((576, 720), np.uint16),
}


@pytest.mark.parametrize("fmt", sorted(SHAPES))
def test_every_format_has_its_shape_and_the_clis_bytes(fmt, tmp_path):
    assert set(SHAPES) == set(tarvok.FORMATS)
    path = fixture("dvd_mp2.mpg")
    raw = tmp_path / "frame.raw"
    cli("frame", path, "37", os.fspath(raw), "--format", fmt)
    shape, dtype = SHAPES[fmt]
    with tarvok.open(path, format=fmt, audio=False) as f:
        fr = f.frame(37)
        assert fr.data.shape == shape and fr.data.dtype == dtype
        assert fr.data.tobytes() == raw.read_bytes()
        rgb = fr.rgb()
        assert rgb.shape == (576, 720, 3) and rgb.dtype == np.uint8
        if fmt in ("I420", "YV12", "YUY2", "YUYV", "UYVY"):
            assert fr.y.shape == (576, 720)
            chroma = (288, 360) if fmt in ("I420", "YV12") else (576, 360)
            assert fr.u.shape == chroma and fr.v.shape == chroma
        else:
            with pytest.raises(AttributeError):
                fr.y


def test_planes_are_the_pictures_planes_whatever_their_order_in_memory():
    path = fixture("m2v_open.m2v")
    with tarvok.open(path, format="I420", audio=False) as a, \
            tarvok.open(path, format="YV12", audio=False) as b, \
            tarvok.open(path, format="UYVY", audio=False) as c:
        i420, yv12, uyvy = a.frame(20), b.frame(20), c.frame(20)
        for plane in ("y", "u", "v"):
            assert np.array_equal(getattr(i420, plane), getattr(yv12, plane)), plane
        assert np.array_equal(i420.y, uyvy.y)


def test_rgb_of_yuv_is_the_librarys_own_conversion():
    """rgb() of a 4:2:0 frame equals the library's BGR3 picture reordered;
    every format's rgb() shows the same picture."""
    path = fixture("dvd_mp2.mpg")
    pictures = {}
    for fmt in ("I420", "BGR3", "BGRA", "YUY2", "R565", "R555"):
        with tarvok.open(path, format=fmt, audio=False) as f:
            pictures[fmt] = f.frame(50).rgb().astype(int)
    assert np.array_equal(pictures["I420"], pictures["BGR3"])
    assert np.array_equal(pictures["BGRA"], pictures["BGR3"])
    # Packed 4:2:2 was resampled once more; 16-bit RGB keeps 5 or 6 bits.
    for fmt in ("YUY2", "R565", "R555"):
        error = np.mean((pictures[fmt] - pictures["BGR3"]) ** 2)
        assert 10 * np.log10(255 ** 2 / error) > 30, fmt


def test_frames_are_owned_copies():
    with tarvok.open(fixture("m2v_ip.m2v"), audio=False) as f:
        first = f.frame(0)
        kept = first.data.copy()
        for _ in f.frames(1, 30):
            pass
        assert np.array_equal(first.data, kept)
        assert first.data.flags.owndata or first.data.base is not None


def test_indexing_and_iteration():
    path = fixture("m2v_closed.m2v")
    expected = cli_framemd5(path)
    with tarvok.open(path, audio=False) as f:
        total = len(f)
        assert md5(f[-1].data) == expected[-1]
        assert f.frame(-total).number == 0
        for n in (total, -total - 1):
            with pytest.raises(IndexError):
                f.frame(n)
        assert [fr.number for fr in f.frames(total - 3)] == [total - 3, total - 2, total - 1]
        assert [fr.number for fr in f.frames(5, 8)] == [5, 6, 7]
        assert list(f.frames(5, 5)) == [] and list(f.frames(total)) == []
        assert [fr.number for fr in f.frames(-2)] == [total - 2, total - 1]
        assert [fr.number for fr in f.frames(0, -total + 2)] == [0, 1]
        with pytest.raises(IndexError):
            next(f.frames(-total - 1))
        assert sum(1 for _ in f) == total
    with tarvok.open(path, format=None) as f:
        located = f.frame(3)
        assert located.number == 3 and located.data.size == 0
        with pytest.raises(AttributeError, match="format=None"):
            located.rgb()
    with tarvok.open(fixture("mp2_44k_stereo.mp2")) as f:
        assert len(f) == 0 and list(f) == []


def test_a_real_file_from_another_muxer():
    path = media("KDE__k3b__k3bphotosvcd.mpg")
    expected = cli_framemd5(path)
    with tarvok.open(path) as f:
        assert [md5(fr.data) for fr in f.frames()] == expected
        fr = f.frame(100)
        assert fr.top_field_first and not fr.progressive_frame


@pytest.mark.parametrize("index", ["fast", "full"])
def test_picture_cache_serves_the_decoded_frames(index, rng):
    path = fixture("dvd_mp2.mpg")
    expected = cli_framemd5(path, full=index == "full")
    with tarvok.open(path, index=index, audio=False, cache_mb=0) as plain:
        assert plain.cache_mb == 0
    with tarvok.open(path, index=index, audio=False) as f:
        assert f.cache_mb == 64
        start = len(f) // 2
        for n in list(range(start, start - 40, -1)) + rng.sample(range(start - 40, start), 20):
            fr = f.frame(n)
            assert fr.number == n
            assert md5(fr.data) == expected[n], f"frame {n}"
    with pytest.raises(ValueError):
        tarvok.open(path, cache_mb=-1)
