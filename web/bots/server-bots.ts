// The bots of each server the user opens, for the member panel: loaded the first time the server
// is selected, patched by the server pushes, and loaded again on every reconnection.
import { get } from 'svelte/store';
import { activeServerId, serverBotsByServer } from '$core/stores';
import { bots as pageBots, type BotsService } from './bots.service';

export function createServerBots(service: Pick<BotsService, 'listServerBots'> = pageBots) {
  const put = (serverId: number, list: Awaited<ReturnType<BotsService['listServerBots']>>): void =>
    serverBotsByServer.update((map) => ({ ...map, [serverId]: list }));

  async function load(serverId: number): Promise<void> {
    const list = await service.listServerBots(serverId);
    put(serverId, list);
  }

  // Loads the selected server's bots unless loaded; returns the unbind.
  function bindServerBots(): () => void {
    return activeServerId.subscribe((serverId) => {
      if (serverId !== null && !(serverId in get(serverBotsByServer))) void load(serverId);
    });
  }

  async function reloadLoadedServerBots(): Promise<void> {
    await Promise.all(Object.keys(get(serverBotsByServer)).map((id) => load(Number(id))));
  }

  return { bindServerBots, reloadLoadedServerBots };
}

export const serverBots = createServerBots();
