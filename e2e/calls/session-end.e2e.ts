import type { Browser, Page } from 'playwright-core';
import { io } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { sessionUser, userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { connectChat, request } from '../support/chat-socket';
import { CALL_BROWSER_ARGS, waitFor } from '../support/call-page';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';
import { openSignedIn, userCard } from '../support/signed-in-page';
import { serverWithVoiceChannel, type VoiceWorld } from '../support/voice-world';

// A change that takes away someone's place in a voice channel ends their session there and then:
// the page leaves the channel, says why, and joins again once the place is theirs again. Ana owns
// the server and changes it from her chat socket; Ben is in the browser, in its voice channel.

const inside = runsInLoopbackNamespace(import.meta.url, 'calls the service ends', 180_000);

const WAIT = { timeout: 20_000 };
const CONNECT = 1 << 12;

const rail = (page: Page) => page.getByRole('navigation', { name: 'Servers' });
const lounge = (page: Page) => page.locator('.ch-row').filter({ has: page.getByTitle('lounge', { exact: true }) });
const leaveButton = (page: Page) => page.getByRole('button', { name: 'Leave channel' });
const roster = (page: Page) => page.locator('.v-user');

async function joinLounge(page: Page): Promise<void> {
  await rail(page).getByRole('button', { name: 'Voice Lab' }).click(WAIT);
  await lounge(page).locator('.ch-btn').click(WAIT);
  await leaveButton(page).waitFor(WAIT);
}

if (inside) {
  describe('calls the service ends, inside the namespace', () => {
    let server: RunningServer;
    let browser: Browser;
    let page: Page;
    let anaToken: string;
    let benId: number;
    let world: VoiceWorld;

    const asAna = async (event: string, payload: unknown) => {
      const socket = await connectChat(server, anaToken);
      try {
        const ack = await request(socket, event, payload);
        expect(ack.error, `${event}: ${ack.error}`).toBeUndefined();
        return ack;
      } finally {
        socket.disconnect();
      }
    };
    // Whether the service lists Ben in the lounge, as Ana's client asks it.
    const benListed = async () => {
      const voice = io(server.voiceUrl, {
        auth: { token: anaToken },
        forceNew: true,
        reconnection: false,
        transports: ['websocket'],
      });
      try {
        const ack = await voice
          .timeout(5_000)
          .emitWithAck('voice:server-channel-users', { serverId: world.serverId, channelIds: [world.channelId] });
        const users = (ack.channels?.[String(world.channelId)] ?? []) as { id: number }[];
        return users.some((u) => u.id === benId);
      } finally {
        voice.disconnect();
      }
    };

    beforeAll(async () => {
      server = await startServer();
      browser = await launchBrowser(CALL_BROWSER_ARGS);
      anaToken = await userWithToken(server, 'ana', 'Ana Ahn');
      const benToken = await userWithToken(server, 'ben', 'Ben Bo');
      benId = (await sessionUser(server, benToken)).id;
      world = await serverWithVoiceChannel(server, anaToken, [benToken]);
      page = await (await browser.newContext()).newPage();
      page.on('pageerror', (e) => console.log(`[ben] page error: ${e.message}`));
      await openSignedIn(page, server, benToken, { 'kavro.locale': 'en' });
      await userCard(page, 'Ben Bo').waitFor(WAIT);
    }, 120_000);

    afterAll(async () => {
      await browser?.close();
      await server?.stop();
    });

    it('takes a kicked member out of the voice channel at once, says why, and lets them back in', async () => {
      await joinLounge(page);
      await waitFor('the service lists ben in the lounge', benListed);

      await asAna('server:kick', { serverId: world.serverId, targetUserId: benId });
      await page.getByText('You were kicked from the server, so you left its voice channel.').waitFor(WAIT);
      await expect.poll(() => leaveButton(page).count(), WAIT).toBe(0);
      expect(await benListed()).toBe(false);

      // Invited again, Ben joins the server and its voice channel as before.
      const invite = await asAna('invite:create', { serverId: world.serverId, expiresInDays: 1, maxUses: 0 });
      await rail(page).getByRole('button', { name: 'Add a server' }).click(WAIT);
      const add = page.getByRole('dialog', { name: 'Add or create a server' });
      await add.getByRole('tab', { name: 'Join' }).click(WAIT);
      await add.getByPlaceholder('Invite link or code').fill(String(invite.code), WAIT);
      await add.getByRole('button', { name: 'Join', exact: true }).last().click(WAIT);
      await expect.poll(() => add.count(), WAIT).toBe(0);
      await joinLounge(page);
      await waitFor('the service lists ben in the lounge again', benListed);
    });

    it('takes out a member whose connect right is taken away, and lets them in when it is back', async () => {
      if ((await leaveButton(page).count()) === 0) await joinLounge(page);
      const target = { serverId: world.serverId, channelId: world.channelId, targetType: 'member', targetId: benId };

      await asAna('channel:permission:set', { ...target, allow: '0', deny: String(CONNECT) });
      await page.getByText("You don't have permission to join this voice channel.").waitFor(WAIT);
      await expect.poll(() => leaveButton(page).count(), WAIT).toBe(0);
      await expect.poll(() => roster(page).count(), WAIT).toBe(0);

      // The channel no longer counts as joined: a click once the right is back joins it.
      await asAna('channel:permission:delete', target);
      await lounge(page).locator('.ch-btn').click(WAIT);
      await leaveButton(page).waitFor(WAIT);
      await waitFor('the service lists ben in the lounge again', benListed);
    });
  });
}
