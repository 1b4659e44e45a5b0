"""Shared helpers of the package's tests: where the media and the CLI are, and
the oracles (the CLI's framemd5, FFmpeg's decode of pictures and samples)."""

import hashlib
import json
import os
import random
import subprocess

import numpy as np
import pytest

FIXTURES = os.environ.get("TARVOK_FIXTURE_DIR", "")
BUILD = os.environ.get("TARVOK_BUILD_DIR", "")
SOURCE = os.environ.get("TARVOK_SOURCE_DIR", "")
CLI = os.path.join(BUILD, "tools", "tarvok")


def fixture(name):
    path = os.path.join(FIXTURES, name)
    if not os.path.exists(path):
        pytest.fail(f"fixture {path} is missing (TARVOK_FIXTURE_DIR={FIXTURES!r})")
    return path


def media(name):
    """A real file from elsewhere; the test is skipped when it is not there."""
    folder = os.environ.get("TARVOK_MEDIA_DIR") or os.path.join(SOURCE, "..", "shared", "media")
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} not found in {folder}")
    return path


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, check=False, **kwargs)


def cli(*args):
    result = run([CLI, *args])
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout.decode()


def cli_framemd5(path, fmt="I420", full=False):
    """The CLI's hashes of every frame, in display order."""
    out = cli("framemd5", path, "--format", fmt, *(["--full"] if full else []))
    return [line.split(",")[-1].strip() for line in out.splitlines() if not line.startswith("#")]


def ffmpeg_frames(path):
    """FFmpeg's decode of the first video stream as yuv420p pictures (bytes each)."""
    probe = json.loads(run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "json", path]).stdout)["streams"][0]
    size = probe["width"] * probe["height"] * 3 // 2
    raw = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
               "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"]).stdout
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def ffmpeg_samples(path, codec):
    """FFmpeg's decode of the first audio stream as int16 (n, channels)."""
    channels = json.loads(run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=channels", "-of", "json", path]).stdout)["streams"][0]
    # AC-3 with consistent noise, as the decoder library decodes it.
    noise = ["-cons_noisegen", "1"] if codec == "ac3" else []
    raw = run(["ffmpeg", "-v", "error", *(["-c:a", codec] if codec else []), *noise, "-i", path, "-map",
               "0:a:0", "-f", "s16le", "-"]).stdout
    return np.frombuffer(raw, dtype="<i2").reshape(-1, channels["channels"])


def md5(array):
    return hashlib.md5(np.ascontiguousarray(array).tobytes()).hexdigest()


@pytest.fixture
def rng():
    """A seeded random generator; the seed is printed so that a failure can be replayed."""
    seed = int(os.environ.get("TARVOK_SEED", random.SystemRandom().randrange(2**32)))
    print(f"random seed {seed}")
    return random.Random(seed)
