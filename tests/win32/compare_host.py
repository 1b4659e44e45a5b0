#!/usr/bin/python3
"""Compares dll_host's output on the Windows build with the Linux build's.

compare_host.py LINUX-DIR WINDOWS-DIR CLI-FRAMES CLI-AUDIO

Each directory holds out.txt (the host's stdout) and name-audio.pcm (the
samples of the open by name). Everything but the audio MD5 lines must be equal
line for line, and the frame MD5 lines of the open by name must equal the
Linux CLI's framemd5 lines. The audio MD5 lines must be equal too, except
where FFmpeg's floating-point decoders round differently on 32-bit x86 (their
32-bit assembly orders some sums otherwise): there the samples of the open by
name may differ by one unit in a few places (at most one in 1000), and the
other opens may differ only in the blocks where the open by name does. The
Linux host's audio lines must equal the Linux CLI's audiomd5 lines. Prints one
line; exits 1 on a difference.
"""
import array
import sys


def sections(path):
    """(title, lines) in order; the lines before the first title have title ''."""
    result = [('', [])]
    for line in open(path, encoding='utf-8', errors='replace').read().replace('\r', '').split('\n'):
        if line.startswith('== '):
            result.append((line, []))
        else:
            result[-1][1].append(line)
    return result


def data_lines(lines):
    return [l for l in lines if l.startswith('0, ')]


def main():
    linux_dir, win_dir, cli_frames, cli_audio = sys.argv[1:5]
    lin = sections(linux_dir + '/out.txt')
    win = sections(win_dir + '/out.txt')
    if [t for t, _ in lin] != [t for t, _ in win]:
        print('sections differ: %s / %s' % ([t for t, _ in lin], [t for t, _ in win]))
        return 1
    audio_blocks = {}  # section title -> pts of the blocks that differ
    for (title, a), (_, b) in zip(lin, win):
        if title.endswith(' audio') and len(a) == len(b):
            differing = [x.split(',')[1].strip() for x, y in zip(a, b) if x != y]
            if differing and all(x.startswith('0, ') for x, y in zip(a, b) if x != y):
                audio_blocks[title] = set(differing)
                continue
        if a != b:
            diff = [(x, y) for x, y in zip(a, b) if x != y][:2]
            print('%s differs: %s' % (title or 'the start', diff or (len(a), len(b))))
            return 1
    name_frames = dict(lin).get('== name frames', [])
    if data_lines(name_frames) != data_lines(open(cli_frames).read().split('\n')):
        print('frame MD5 lines differ from the Linux CLI')
        return 1
    if data_lines(dict(lin).get('== name audio', [])) != data_lines(open(cli_audio).read().split('\n')):
        print('the Linux host\'s audio MD5 lines differ from the Linux CLI')
        return 1
    if not audio_blocks:
        print('equal')
        return 0
    name_blocks = audio_blocks.get('== name audio', set())
    for title, blocks in audio_blocks.items():
        if not blocks <= name_blocks:
            print('%s: blocks %s differ where the open by name does not' %
                  (title, sorted(blocks - name_blocks)[:3]))
            return 1
    a = array.array('h', open(linux_dir + '/name-audio.pcm', 'rb').read())
    b = array.array('h', open(win_dir + '/name-audio.pcm', 'rb').read())
    if len(a) != len(b):
        print('the samples differ in number: %d / %d' % (len(a), len(b)))
        return 1
    off = [abs(x - y) for x, y in zip(a, b) if x != y]
    if max(off) > 1 or len(off) * 1000 > len(a):
        print('%d of %d samples differ, by up to %d' % (len(off), len(a), max(off)))
        return 1
    print('equal but for %d of %d samples by one unit (floating-point rounding)' %
          (len(off), len(a)))
    return 0


sys.exit(main())
