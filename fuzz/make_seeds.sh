#!/usr/bin/env bash
# Remakes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) and the
# media of the index-file target (fuzz/media/): tiny streams made with FFmpeg,
# small cuts of the test fixtures, and index files saved by the CLI.
# Usage: fuzz/make_seeds.sh <build dir with tests/fixtures and tools/tarvok>
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$build/tests/fixtures
cli=$build/tools/tarvok
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y -bitexact "$@"; }
video=(-f lavfi -i testsrc=size=64x48:rate=25)
sine44=(-f lavfi -i sine=frequency=440:sample_rate=44100)
sine48=(-f lavfi -i sine=frequency=440:sample_rate=48000)
mpeg1=(-c:v mpeg1video -g 6 -bf 2 -b:v 200k)
mpeg2=(-c:v mpeg2video -g 6 -bf 2 -b:v 300k)

cd "$work"
ff "${video[@]}" -t 0.48 "${mpeg1[@]}" tiny.m1v
ff "${video[@]}" -t 0.48 "${mpeg2[@]}" tiny.m2v
ff -f lavfi -i testsrc=size=64x48:rate=30000/1001 -t 0.4 -c:v mpeg2video -flags +ilme+ildct \
  -top 1 -g 5 -bf 1 tiny_interlaced.m2v
ff "${sine44[@]}" -t 0.3 -c:a mp2 -b:a 64k tiny44.mp2
ff "${sine48[@]}" -t 0.2 -c:a mp2 -b:a 64k -ac 2 tiny48.mp2
ff "${sine44[@]}" -t 0.2 -c:a mp2 -b:a 64k tiny_layer1.mp1 2>/dev/null ||
  head -c 3000 "$fixtures/mp1_44k_stereo.mp1" > tiny_layer1.mp1
ff "${video[@]}" "${sine44[@]}" -t 0.48 "${mpeg1[@]}" -c:a mp2 -b:a 64k -f mpeg tiny_sys.mpg
ff "${video[@]}" "${sine48[@]}" -t 0.48 "${mpeg2[@]}" -c:a mp2 -f vob tiny_ps_mp2.mpg
ff "${video[@]}" "${sine48[@]}" -t 0.48 "${mpeg2[@]}" -c:a ac3 -f vob tiny_ps_ac3.mpg
ff "${video[@]}" "${sine48[@]}" -t 0.32 "${mpeg2[@]}" -c:a ac3 -ac 6 -b:a 384k -f dvd \
  tiny_dvd_ac3_51.mpg
ff "${video[@]}" "${sine48[@]}" -t 0.16 "${mpeg2[@]}" -c:a pcm_s16be -ac 2 -f vob tiny_ps_lpcm.mpg \
  2>/dev/null
head -c 4096 "$fixtures/mp1_44k_stereo.mp1" > cut_layer1.mp1
head -c 4096 "$fixtures/mp3_44k.mp3" > cut_layer3.mp3
head -c 2256 "$fixtures/ts.ts" > cut_transport.ts
# Transport streams: 188 and 192-byte packets, AC-3 under the DVB type, no tables
# (the video PID only), leading bytes, a cut inside a packet.
ff "${video[@]}" "${sine48[@]}" -t 0.48 "${mpeg2[@]}" -c:a mp2 -b:a 64k -f mpegts tiny.ts
ff "${video[@]}" "${sine48[@]}" -t 0.32 "${mpeg2[@]}" -c:a mp2 -b:a 64k -mpegts_m2ts_mode 1 \
  -f mpegts tiny.m2ts
ff "${video[@]}" "${sine48[@]}" -t 0.32 "${mpeg2[@]}" -c:a ac3 -mpegts_flags system_b \
  -f mpegts tiny_dvb_ac3.ts
ff "${video[@]}" -t 0.32 "${mpeg2[@]}" -f mpegts tiny_video_only.ts
python3 - tiny_video_only.ts tiny_no_tables.ts <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
keep = [data[i:i + 188] for i in range(0, len(data) - 187, 188)
        if ((data[i + 1] & 0x1F) << 8 | data[i + 2]) not in (0, 0x1000, 0x11)]
open(sys.argv[2], "wb").write(b"".join(keep))
PY
{ printf 'leading bytes before the first packet'; cat tiny.ts; } > lead_tiny.ts
head -c 9000 tiny.m2ts > cut_tiny.m2ts
head -c 8192 "$fixtures/sg_scrambled.mpg" > cut_scrambled.mpg
head -c 8192 "$fixtures/sg_fields_ps.mpg" > cut_fields_ps.mpg
head -c 8192 "$fixtures/svcd.mpg" > cut_svcd.mpg
for f in sg_fields_ibbp.m2v sg_fields_bff.m2v sg_rff.m2v sg_open_gop_cut.m2v \
  sg_garbage_then_seq.m2v; do
  cp "$fixtures/$f" "${f#sg_}"
done

corpus=$here/corpus
rm -rf "$corpus"
mkdir -p "$corpus/open_file" "$corpus/split" "$corpus/decoder" "$corpus/index_file" "$here/media"
for f in tiny.m1v tiny.m2v tiny_interlaced.m2v tiny44.mp2 tiny48.mp2 tiny_sys.mpg tiny_ps_mp2.mpg \
  tiny_ps_ac3.mpg tiny_dvd_ac3_51.mpg tiny_ps_lpcm.mpg cut_layer1.mp1 cut_layer3.mp3 cut_transport.ts \
  cut_scrambled.mpg cut_fields_ps.mpg fields_ibbp.m2v rff.m2v open_gop_cut.m2v \
  garbage_then_seq.m2v tiny.ts tiny.m2ts tiny_dvb_ac3.ts tiny_no_tables.ts lead_tiny.ts \
  cut_tiny.m2ts; do
  cp "$f" "$corpus/open_file/$f"
done
for f in tiny.m1v tiny_interlaced.m2v tiny44.mp2 tiny_sys.mpg tiny_ps_mp2.mpg tiny_ps_ac3.mpg \
  tiny_ps_lpcm.mpg cut_layer3.mp3 cut_svcd.mpg cut_scrambled.mpg rff.m2v fields_bff.m2v \
  tiny.ts; do
  cp "$f" "$corpus/split/$f"
done
# Decoder seeds: an option byte (bit 0 audio, bits 1-5 format, bit 6 mode),
# then an elementary stream.
seed() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } > "$corpus/decoder/$3"; }
seed 0 tiny.m1v video_i420_m1v
seed 10 tiny.m2v video_bgr3_m2v
seed 66 tiny_interlaced.m2v video_yv12_skipb_interlaced
seed 16 fields_ibbp.m2v video_bgra_fields
seed 132 open_gop_cut.m2v video_yuy2_open_gop
seed 1 tiny44.mp2 audio_layer2
seed 65 tiny48.mp2 audio_layer2_reset
seed 1 cut_layer1.mp1 audio_layer1

cp tiny_sys.mpg fields_ibbp.m2v "$here/media/"
# Index-file seeds: option byte, audio index length (16-bit little endian),
# audio index, video index.
"$cli" index tiny_sys.mpg --video-index sys.vidx --audio-index sys.aidx --quiet
"$cli" index fields_ibbp.m2v --video-index fields.vidx --quiet
index_seed() {  # options audio-file video-file name
  local size=0
  if [ -n "$2" ]; then size=$(stat -c %s "$2"); fi
  { printf "\\x$(printf %02x "$1")\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"
    if [ -n "$2" ]; then cat "$2"; fi
    if [ -n "$3" ]; then cat "$3"; fi; } > "$corpus/index_file/$4"
}
index_seed 0 "" sys.vidx sys_video_disk
index_seed 1 "" sys.vidx sys_video_loaded
index_seed 2 sys.aidx "" sys_audio_disk
index_seed 19 sys.aidx "" sys_audio_loaded_rgb
index_seed 4 sys.aidx sys.vidx sys_both_disk
index_seed 5 sys.aidx sys.vidx sys_both_loaded
index_seed 8 "" fields.vidx fields_video_disk
index_seed 25 "" fields.vidx fields_video_loaded_rgb
du -sh "$corpus" "$here/media"
