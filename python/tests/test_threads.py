"""Threads: separate Files decode in parallel, one File is serialised, the GIL
is released while the library works, and the thread count reaches the record."""

import sys
import threading

import pytest

import tarvok
from conftest import cli_framemd5, fixture, md5

FILES = ["dvd_mp2.mpg", "m2v_open.m2v", "vcd.mpg", "m1v_ibbp.m1v"]


def _run(workers):
    errors = []

    def guarded(work):
        try:
            work()
        except BaseException as error:  # reported by the test's thread
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def test_separate_files_in_separate_threads(rng):
    expected = {name: cli_framemd5(fixture(name)) for name in FILES}
    results = {}
    plans = {name: rng.sample(range(len(expected[name])), 20) for name in FILES}

    def work(name):
        def run():
            with tarvok.open(fixture(name), audio=False, threads=1) as f:
                linear = [md5(fr.data) for fr in f.frames()]
                sought = {n: md5(f.frame(n).data) for n in plans[name]}
            results[name] = (linear, sought)
        return run

    _run([work(name) for name in FILES * 2])
    for name in FILES:
        linear, sought = results[name]
        assert linear == expected[name], name
        assert sought == {n: expected[name][n] for n in plans[name]}, name


def test_one_file_from_two_threads_is_serialised(rng):
    path = fixture("dvd_mp2.mpg")
    expected = cli_framemd5(path)
    with tarvok.open(path, audio=True) as f:
        plans = [[rng.randrange(len(f)) for _ in range(30)] for _ in range(2)]
        got = [[], [], []]

        def seeker(k):
            def run():
                got[k] = [(n, f.frame(n)) for n in plans[k]]
            return run

        def walker():
            got[2] = list(f.frames(40, 90))

        _run([seeker(0), seeker(1), walker])
        for k in range(2):
            assert [(fr.number, md5(fr.data)) for _, fr in got[k]] == \
                [(n, expected[n]) for n in plans[k]]
        assert [(fr.number, md5(fr.data)) for fr in got[2]] == \
            [(n, expected[n]) for n in range(40, 90)]


def test_the_gil_is_released_while_frames_are_decoded():
    # With a switch interval this long the interpreter never takes the GIL
    # from the decoding thread; the other thread runs only when a call into
    # the library gives it up.
    ran = threading.Event()
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        with tarvok.open(fixture("dvd_mp2.mpg"), audio=False) as f:
            other = threading.Thread(target=ran.set)
            other.start()
            calls = 0
            while not ran.is_set() and calls < 2 * len(f):
                f.frame(calls % len(f))
                calls += 1
            assert ran.is_set()
        other.join()
    finally:
        sys.setswitchinterval(previous)


def test_threads_reach_the_record(monkeypatch):
    path = fixture("m2v_ip.m2v")
    monkeypatch.delenv("TARVOK_THREADS", raising=False)
    with tarvok.open(path) as f:
        assert f.threads == 0
    with tarvok.open(path, threads=3) as f:
        assert f.threads == 3
    monkeypatch.setenv("TARVOK_THREADS", "2")
    with tarvok.open(path) as f:
        assert f.threads == 2
    with tarvok.open(path, threads=1) as f:
        assert f.threads == 1
    monkeypatch.setenv("TARVOK_THREADS", "many")
    with pytest.raises(ValueError, match="TARVOK_THREADS"):
        tarvok.open(path)
