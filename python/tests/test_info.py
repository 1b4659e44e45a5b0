"""The file's description through the package is the CLI's, key for key."""

import json
import os

import pytest

import tarvok
from conftest import cli, fixture

FILES = ["m1v_ibbp.m1v", "m2v_422.m2v", "m2v_pulldown.m2v", "vcd.mpg", "svcd.mpg",
         "dvd_lpcm_ac3.mpg", "dvd_two_mp2.mpg", "mp1_44k_stereo.mp1", "dvd_ac3.mpg",
         "dvd_ac3_51_448.mpg"]


@pytest.mark.parametrize("index", ["fast", "full"])
@pytest.mark.parametrize("name", FILES)
def test_info_is_tarvok_info_json(name, index):
    path = fixture(name)
    expected = json.loads(cli("info", path, "--json", *(["--full"] if index == "full" else [])))
    with tarvok.open(path, index=index, format=None) as f:
        info = f.info
        assert info == expected
        assert len(f) == info["total_frames"]
        assert f.total_samples == info["total_samples"]
        assert f.sample_rate == info["sample_rate"] and f.channels == info["channels"]


def test_second_streams():
    path = fixture("dvd_two_mp2.mpg")
    expected = json.loads(cli("info", path, "--json", "--audio-stream", "2"))
    with tarvok.open(path, audio_stream=2) as f:
        assert f.info == expected


@pytest.mark.parametrize("name", ["dvd_mp2.mpg", "vcd.mpg", "m2v_open.m2v", "mp2_44k_stereo.mp2",
                                  "dvd_lpcm_ac3.mpg"])
def test_probe_opens_nothing_and_agrees_with_the_open(name):
    path = fixture(name)
    described = tarvok.probe(path)
    with tarvok.open(path, format=None) as f:
        info = f.info
    for key, value in described.items():
        if key != "format_class":  # the query classifies without an index
            assert value == info[key], key


@pytest.mark.parametrize("name,seconds", [("dvd_mp2.mpg", 2.5), ("m2v_open.m2v", 4.0),
                                          ("pulldown.mpg", 1.0), ("vcd.mpg", 0.0),
                                          ("sg_fields_ps.mpg", 0.7)])
@pytest.mark.parametrize("index", ["fast", "full"])
def test_cut_point_is_the_clis(name, seconds, index):
    path = fixture(name)
    args = ["cut", path, "--time", str(seconds)] + (["--full"] if index == "full" else [])
    expected = {}
    for line in cli(*args).splitlines():
        key, value = line.split()[:2]
        expected[key] = int(value)
    cut = tarvok.cut_point(path, seconds, index=index)
    assert round(cut["time"] * 27e6) == expected["found_time"]
    assert cut["position"] == expected["found_position"]
    assert round(cut["start_time"] * 27e6) == expected["start_time"]
    assert cut["start_position"] == expected["start_position"]
    # The frame found is the frame a host reaching that time decodes (its
    # time stamp counts 90 kHz units).
    with tarvok.open(path, index=index, format=None) as f:
        assert abs(f.frame(cut["frame"]).time - cut["time"]) <= 1 / 90000
        has_audio = f.has_audio
    if has_audio:
        audio = tarvok.cut_point(path, seconds, audio=True, index=index)
        assert audio["frame"] is None and abs(audio["time"] - seconds) < 0.1
    else:
        with pytest.raises(tarvok.Error, match="no audio"):
            tarvok.cut_point(path, seconds, audio=True, index=index)


@pytest.mark.parametrize("index", ["fast", "full"])
def test_index_files_round_trip(tmp_path, index):
    path = fixture("dvd_mp2.mpg")
    video, audio = os.fspath(tmp_path / "a.vidx"), os.fspath(tmp_path / "a.aidx")
    with tarvok.open(path, index="full") as f:
        f.save_index(video, audio)
        frames = [f.frame(n).data.tobytes() for n in (0, 77, len(f) - 1)]
        pcm = f.samples(30000, 2000)
        info = f.info
    expected = json.loads(cli("info", path, "--json", "--video-index", video, "--audio-index",
                              audio))
    with tarvok.open(path, video_index=video, audio_index=audio) as f:
        assert f.info == expected
        assert len(f) == info["total_frames"] and f.total_samples == info["total_samples"]
        assert [f.frame(n).data.tobytes() for n in (0, 77, len(f) - 1)] == frames
        assert (f.samples(30000, 2000) == pcm).all()
    with tarvok.open(path, video_index=video) as f:
        assert len(f) == info["total_frames"]
    if index == "fast":
        with tarvok.open(path) as f:
            with pytest.raises(tarvok.Error):
                f.save_index(os.fspath(tmp_path / "b.vidx"))


@pytest.mark.parametrize("name", ["ts.ts", "ts_m2ts.m2ts"])
def test_transport_streams_open_as_the_cli_opens_them(name):
    path = fixture(name)
    expected = json.loads(cli("info", path, "--json"))
    assert expected["system_type"] == 3
    with tarvok.open(path, format=None) as f:
        assert len(f) == expected["total_frames"]
        assert f.total_samples == expected["total_samples"]
        assert f.info["system_type"] == 3
    assert tarvok.probe(path)["system_type"] == 3
