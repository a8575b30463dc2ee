import { describe, expect, it } from 'vitest';
import { channel } from '$core/testing/records';
import { channelForm, channelPatch, slowmodeChoices, slowmodeLabel, slowmodeOptions } from './channel-settings';

describe('slow mode', () => {
  it('labels every choice by the rule', () => {
    expect(slowmodeChoices.map(slowmodeLabel)).toEqual([
      'Off',
      '5s',
      '10s',
      '15s',
      '30s',
      '1m',
      '2m',
      '5m',
      '10m',
      '15m',
      '30m',
      '1h',
      '2h',
      '6h',
    ]);
  });

  it.each([
    [90, '2m'],
    [59, '59s'],
    [150, '3m'],
    [5400, '2h'],
    [3599, '60m'],
  ])('%i seconds read %s', (seconds, label) => {
    expect(slowmodeLabel(seconds)).toBe(label);
  });

  it('a value outside the choices is offered in its place', () => {
    expect(slowmodeOptions(90).slice(5, 8)).toEqual([60, 90, 120]);
    expect(slowmodeOptions(60)).toEqual(slowmodeChoices);
  });
});

describe('the patch', () => {
  const text = channel(4, 'text', { name: 'general', topic: null, nsfw: false, slowmode_seconds: 0 });
  const voice = channel(5, 'voice', { name: 'lounge', user_limit: 0 });

  it.each([
    ['nothing changed', text, {}, {}],
    ['a new name, trimmed', text, { name: '  news ' }, { name: 'news' }],
    ['a blank name is not sent', text, { name: '   ', topic: 'hi ' }, { topic: 'hi ' }],
    [
      'text fields of a text channel',
      text,
      { nsfw: true, slowmode: 21600, userLimit: 5 },
      { nsfw: true, slowmodeSeconds: 21600 },
    ],
    ['voice fields of a voice channel', voice, { userLimit: 12, nsfw: true, slowmode: 5 }, { userLimit: 12 }],
    ['a topic emptied', channel(6, 'text', { topic: 'old' }), { topic: '' }, { topic: '' }],
  ] as const)('%s', (_, target, change, patch) => {
    expect(channelPatch(target, { ...channelForm(target), ...change })).toEqual(patch);
  });
});
