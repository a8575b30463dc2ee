#!/usr/bin/env node
// Writes the client's six sounds into web/assets/public/sounds/: short sine-tone chimes with a
// soft attack and an exponential decay, 16-bit PCM mono WAV at 44,100 Hz. Run it after changing
// a tone; the files it writes are committed.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const RATE = 44_100;
const out = path.resolve(import.meta.dirname, '../web/assets/public/sounds');

// One note: its pitch, when it starts and how long it sounds (seconds), and its loudness.
const note = (hz, at, length, level = 0.8) => ({ hz, at, length, level });

const sounds = {
  // A rising two-note chime.
  message: { length: 0.55, notes: [note(1046.5, 0, 0.3), note(1396.9, 0.12, 0.43)] },
  // A rising four-note arpeggio, a shorter repeat, then half a second of silence (it loops).
  ring: {
    length: 2.0,
    notes: [
      ...[659.3, 830.6, 987.8, 1318.5].map((hz, i) => note(hz, i * 0.13, 0.3)),
      ...[659.3, 830.6, 987.8, 1318.5].map((hz, i) => note(hz, 0.8 + i * 0.1, 0.22, 0.6)),
    ],
  },
  'call-start': { length: 0.32, notes: [note(587.3, 0, 0.16), note(880, 0.14, 0.18)] },
  'call-end': { length: 0.42, notes: [note(587.3, 0, 0.2), note(440, 0.18, 0.24)] },
  'screen-on': { length: 0.34, notes: [note(659.3, 0, 0.17), note(987.8, 0.15, 0.19)] },
  'screen-off': { length: 0.42, notes: [note(987.8, 0, 0.2), note(659.3, 0.18, 0.24)] },
};

function render({ length, notes }) {
  const samples = new Float64Array(Math.round(length * RATE));
  for (const { hz, at, length: sounding, level } of notes) {
    const start = Math.round(at * RATE);
    const count = Math.min(Math.round(sounding * RATE), samples.length - start);
    for (let i = 0; i < count; i++) {
      const t = i / RATE;
      const attack = Math.min(1, t / 0.006);
      const decay = Math.exp((-5 * t) / sounding);
      // Fades to silence at the note's end, so nothing clicks.
      const tail = Math.min(1, (count - i) / (0.01 * RATE));
      const tone = Math.sin(2 * Math.PI * hz * t) + 0.25 * Math.sin(4 * Math.PI * hz * t);
      samples[start + i] += level * 0.7 * attack * decay * tail * tone;
    }
  }
  return samples;
}

function wav(samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32_767), i * 2));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8);
  head.write('fmt ', 12);
  head.writeUInt32LE(16, 16); // PCM format chunk
  head.writeUInt16LE(1, 20); // linear PCM
  head.writeUInt16LE(1, 22); // mono
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 2, 28); // bytes per second
  head.writeUInt16LE(2, 32); // bytes per frame
  head.writeUInt16LE(16, 34); // bits per sample
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

mkdirSync(out, { recursive: true });
for (const [name, sound] of Object.entries(sounds)) {
  writeFileSync(path.join(out, `${name}.wav`), wav(render(sound)));
}
console.log(`wrote ${Object.keys(sounds).length} sounds to ${path.relative(process.cwd(), out)}`);
