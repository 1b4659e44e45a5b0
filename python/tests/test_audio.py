"""Samples through the package equal FFmpeg's decode at any offset."""

import numpy as np
import pytest

import tarvok
from conftest import ffmpeg_samples, fixture

# (file, the FFmpeg decoder for it: the floating-point ones, as the library uses)
MPEG_AUDIO = [("mp2_44k_stereo.mp2", "mp2float"), ("mp2_48k_mono.mp2", "mp2float"),
              ("dvd_mp2.mpg", "mp2float"), ("vcd.mpg", "mp2float"),
              ("mp1_44k_stereo.mp1", "mp1float"), ("dvd_two_mp2.mpg", "mp2float")]
# LPCM is exact with the full index; a fast seek lands by the packets' time stamps.
CASES = ([(name, codec, index) for name, codec in MPEG_AUDIO for index in ("fast", "full")] +
         [("dvd_lpcm.mpg", None, "full"), ("dvd_lpcm_ac3.mpg", None, "full")])


@pytest.mark.parametrize("name,codec,index", CASES)
def test_samples_equal_ffmpegs_decode(name, codec, index, rng):
    path = fixture(name)
    reference = ffmpeg_samples(path, codec)
    with tarvok.open(path, index=index, format=None) as f:
        assert f.channels == reference.shape[1]
        assert f.sample_rate > 0
        # The end: as far as the decode goes (a fast count may be a little high).
        end = min(f.total_samples, len(reference))
        starts = [0, end - 1000] + [rng.randrange(end - 5000) for _ in range(6)]
        for start in starts:
            pcm = f.samples(start, 4000)
            assert pcm.dtype == np.int16 and pcm.shape[1] == f.channels
            assert pcm.shape[0] == min(4000, end - start), f"from {start}"
            assert np.array_equal(pcm, reference[start:start + 4000]), f"from {start}"
        # On from the last delivery.
        pcm = f.samples(1000, 500)
        following = f.next_samples(700)
        assert np.array_equal(np.concatenate([pcm, following]), reference[1000:2200])


def test_fewer_samples_at_the_end():
    with tarvok.open(fixture("mp2_48k_stereo.mp2")) as f:
        pcm = f.samples(f.total_samples - 100, 1000)
        assert pcm.shape == (100, 2)
        assert f.next_samples(10).shape == (0, 2)
        assert f.samples(f.total_samples - 5, 0).shape == (0, 2)


def test_next_samples_needs_a_start():
    with tarvok.open(fixture("mp2_44k_stereo.mp2")) as f:
        with pytest.raises(tarvok.Error, match="no samples"):
            f.next_samples(10)


def test_no_audio_is_an_error():
    with tarvok.open(fixture("m2v_ip.m2v")) as f:
        assert not f.has_audio
        with pytest.raises(tarvok.Error):
            f.samples(0, 10)
    with tarvok.open(fixture("dvd_mp2.mpg"), audio=False) as f:
        with pytest.raises(tarvok.Error, match="no audio"):
            f.samples(0, 10)


@pytest.mark.parametrize("name", ["dvd_ac3_20_192.mpg", "dvd_ac3_51_448.mpg",
                                  "mplex_ac3_noise_51_448.mpg"])
def test_ac3_samples_are_ffmpegs_at_their_place(name, rng):
    # From sample 0 and after every seek the decode is FFmpeg's to the bit.
    path = fixture(name)
    reference = ffmpeg_samples(path, "ac3")
    with tarvok.open(path, index="full", format=None) as f:
        assert f.channels == reference.shape[1] and f.info["audio_kind"] == 5
        assert np.array_equal(f.samples(0, 20000), reference[:20000])
        for start in [rng.randrange(len(reference) - 5000) for _ in range(8)]:
            assert np.array_equal(f.samples(start, 3000), reference[start:start + 3000]), \
                f"from {start}"
