import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { CALL_BROWSER_ARGS } from '../support/call-page';
import { startServer, type RunningServer } from '../support/kavro-server';
import { openSignedIn, userCard } from '../support/signed-in-page';

// The audio tab of the settings as a user meets it while the browser still asks for the
// microphone: headless Chromium answers its permission prompt at once, so the page's microphone
// requests are held here until the test answers for the user. The recorder is watched through
// MediaRecorder itself.

const WAIT = { timeout: 15_000 };
const POLL = { timeout: 15_000 };

interface Prompt {
  hold(): void;
  grant(): void;
  waiting(): number;
}

declare global {
  interface Window {
    __microphonePrompt: Prompt;
    __recorders: () => RecordingState[];
  }
}

function answerPromptsFromTheTest(): void {
  const capture = MediaDevices.prototype.getUserMedia;
  const held: (() => void)[] = [];
  let holding = false;
  MediaDevices.prototype.getUserMedia = function (this: MediaDevices, constraints?: MediaStreamConstraints) {
    if (!holding) return capture.call(this, constraints);
    return new Promise((resolve, reject) => held.push(() => capture.call(this, constraints).then(resolve, reject)));
  };
  window.__microphonePrompt = {
    hold: () => {
      holding = true;
    },
    grant: () => {
      holding = false;
      for (const answer of held.splice(0)) answer();
    },
    waiting: () => held.length,
  };
  const started: MediaRecorder[] = [];
  const start = MediaRecorder.prototype.start;
  MediaRecorder.prototype.start = function (this: MediaRecorder, timeslice?: number) {
    started.push(this);
    return start.call(this, timeslice);
  };
  window.__recorders = () => started.map((recorder) => recorder.state);
}

describe('the audio settings in the browser', () => {
  let server: RunningServer;
  let browser: Browser;
  let context: BrowserContext;
  let page: Page;
  let settings: Locator;

  const prompt = {
    hold: () => page.evaluate(() => window.__microphonePrompt.hold()),
    grant: () => page.evaluate(() => window.__microphonePrompt.grant()),
    waiting: () => page.evaluate(() => window.__microphonePrompt.waiting()),
  };
  const hint = (label: string) => settings.locator('label.field').filter({ hasText: label }).locator('.hint');

  // The audio tab, in the settings window as it is or a new one.
  async function openAudioTab(): Promise<void> {
    if (!(await settings.isVisible()))
      await page.getByRole('button', { name: 'Settings', exact: true }).first().click(WAIT);
    await settings.getByRole('button', { name: 'Audio', exact: true }).click(WAIT);
  }

  beforeAll(async () => {
    server = await startServer();
    browser = await launchBrowser(CALL_BROWSER_ARGS);
    const token = await userWithToken(server, 'ada', 'Ada');
    context = await browser.newContext();
    await context.addInitScript(answerPromptsFromTheTest);
    page = await context.newPage();
    await openSignedIn(page, server, token, { 'kavro.locale': 'en' });
    await userCard(page, 'Ada').waitFor(WAIT);
    settings = page.getByRole('dialog', { name: 'Settings' });
  });

  // Whatever a test left waiting is answered before the next one.
  afterEach(() => prompt.grant());

  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await server?.stop();
  });

  it('shows the device lists loading until the microphone is granted, and says what applies when', async () => {
    await prompt.hold();
    await openAudioTab();
    await expect.poll(prompt.waiting, POLL).toBe(1);
    for (const label of ['Input device (microphone)', 'Output device (speaker / headphones)']) {
      await expect.poll(() => hint(label).textContent(), POLL).toBe('Looking for devices…');
    }
    await expect.poll(() => settings.getByText('No devices found.').count(), POLL).toBe(0);

    await prompt.grant();
    for (const label of ['Input device (microphone)', 'Output device (speaker / headphones)']) {
      await expect.poll(() => hint(label).textContent(), POLL).toMatch(/^\d+ devices$/);
    }
    await settings
      .getByText(
        'Device, echo cancellation and gain changes apply from your next call. Noise suppression switches at once, even during a call.',
      )
      .waitFor(WAIT);
    expect(await settings.getByText('Changes apply on the next call.').count()).toBe(0);
  });

  it('records one sample at a time: the button waits for the microphone, pressed again it does nothing', async () => {
    await openAudioTab();
    await expect.poll(() => hint('Input device (microphone)').textContent(), POLL).toMatch(/^\d+ devices$/);
    const recorder = settings.getByRole('button', { name: /^(Record 8 sec sample|Stop \(\d+s\))$/ });
    await prompt.hold();
    await recorder.click(WAIT);
    await expect.poll(prompt.waiting, POLL).toBe(1);
    // A second press, as the page's own click (which a disabled button ignores), asks for nothing.
    await recorder.evaluate((button: HTMLButtonElement) => button.click());
    const whileWaiting = { disabled: await recorder.isDisabled(), label: await recorder.textContent() };

    await prompt.grant();
    await settings.getByRole('button', { name: 'Stop (2s)' }).waitFor(WAIT);
    expect(await page.evaluate(() => window.__recorders())).toEqual(['recording']);
    expect(whileWaiting).toEqual({ disabled: true, label: expect.stringContaining('Record 8 sec sample') });
    await recorder.click(WAIT);
    await settings.getByRole('button', { name: 'Record 8 sec sample' }).waitFor(WAIT);
    await settings.locator('audio[controls]').waitFor(WAIT);
    expect(await page.evaluate(() => window.__recorders())).toEqual(['inactive']);
  });
});
