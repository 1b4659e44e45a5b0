"""Failures raise tarvok.Error with the library's message; arguments are checked."""

import os

import pytest

import tarvok
from conftest import fixture


def test_a_missing_file_is_named(tmp_path):
    missing = os.fspath(tmp_path / "no such.mpg")
    with pytest.raises(tarvok.Error) as error:
        tarvok.open(missing)
    assert missing in str(error.value) and "No such file" in str(error.value)
    for call in (tarvok.probe, lambda p: tarvok.cut_point(p, 1.0)):
        with pytest.raises(tarvok.Error, match="no such.mpg"):
            call(missing)


@pytest.mark.parametrize("content", [b"", b"not an MPEG file at all " * 4000],
                         ids=["empty", "text"])
def test_what_is_not_mpeg_is_refused(tmp_path, content):
    path = tmp_path / "x.mpg"
    path.write_bytes(content)
    with pytest.raises(tarvok.Error, match="Unknown file type"):
        tarvok.open(os.fspath(path))


def test_a_transport_stream_without_mpeg_video_or_audio_is_refused():
    with pytest.raises(tarvok.Error):
        tarvok.open(fixture("ts_mpeg4.ts"))
    with pytest.raises(tarvok.Error):
        tarvok.probe(fixture("ts_mpeg4.ts"))


def test_a_directory_is_refused(tmp_path):
    with pytest.raises(tarvok.Error, match="directory"):
        tarvok.open(os.fspath(tmp_path))


def test_arguments_are_checked():
    path = fixture("dvd_mp2.mpg")
    with pytest.raises(ValueError, match="picture format"):
        tarvok.open(path, format="RGB9")
    with pytest.raises(ValueError):
        tarvok.open(path, index="slow")
    with pytest.raises(ValueError):
        tarvok.open(path, threads=-1)
    with tarvok.open(path) as f:
        with pytest.raises(ValueError):
            f.samples(-1, 10)
        with pytest.raises(ValueError):
            f.save_index()


def test_a_closed_file():
    f = tarvok.open(fixture("dvd_mp2.mpg"))
    f.close()
    f.close()
    assert f.closed
    with pytest.raises(tarvok.Error, match="closed"):
        f.frame(0)
    with pytest.raises(tarvok.Error, match="closed"):
        f.samples(0, 10)


def test_index_files_that_do_not_belong(tmp_path):
    video = os.fspath(tmp_path / "m.vidx")
    with tarvok.open(fixture("m2v_ip.m2v"), index="full") as f:
        f.save_index(video)
    with pytest.raises(tarvok.Error, match="does not match|Index"):
        tarvok.open(fixture("m2v_closed.m2v"), video_index=video)
    with pytest.raises(tarvok.Error, match="nothing.vidx"):
        tarvok.open(fixture("m2v_ip.m2v"), video_index=os.fspath(tmp_path / "nothing.vidx"))
