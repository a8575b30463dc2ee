// Administering a server: its members (kicks and bans through the members service), its roles
// and who holds them, its name, icon and banner, and the overrides of its channels. The service
// decides who may; every request shows its own failure as a danger toast and answers false,
// null or an empty list, except the two lists of roles and overrides, which fail quietly.
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, textOrNull, toId } from '$core/api/payload';
import { bindChatPushes, type PushSocket, type RolePatch } from '$core/api/protocol';
import { getSocket } from '$core/api/sockets';
import type { Server, ServerMember } from '$core/records';
import { reportError } from '$core/report-error';
import { patchById, setIfChanged } from '$core/store-maps';
import { servers, toasts } from '$core/stores';
import { setUploadedPicture, uploadMedia } from '$core/api/media.service';
import { translate } from '../i18n';
import { memberService, type MemberService } from './members.service';
import type { PermissionOverwrite, Role } from './permissions';

export type { RolePatch };

export interface ServerAdminDeps {
  link: ChatLink;
  members: Pick<MemberService, 'loadServerMembers' | 'kickMember' | 'banMember'>;
  uploadMedia: (file: File, options?: { serverId?: number }) => Promise<{ mediaId: number }>;
  socket: () => PushSocket;
}

export function roleOf(raw: unknown): Role | null {
  if (!isRecord(raw)) return null;
  const id = toId(raw.id);
  if (id === null) return null;
  return {
    id,
    name: textOrNull(raw.name) ?? '',
    color: textOrNull(raw.color) ?? '',
    hoist: raw.hoist === true,
    permissions: textOrNull(raw.permissions) ?? (typeof raw.permissions === 'number' ? String(raw.permissions) : '0'),
    position: Number(raw.position) || 0,
    is_everyone: raw.is_everyone === true,
  };
}

function overwriteOf(raw: unknown): PermissionOverwrite | null {
  if (!isRecord(raw) || (raw.target_type !== 'role' && raw.target_type !== 'member')) return null;
  const targetId = toId(raw.target_id);
  if (targetId === null) return null;
  const mask = (value: unknown): string => (typeof value === 'number' ? String(value) : (textOrNull(value) ?? '0'));
  return { target_type: raw.target_type, target_id: targetId, allow: mask(raw.allow), deny: mask(raw.deny) };
}

const listOf = <T>(value: unknown, read: (raw: unknown) => T | null): T[] =>
  Array.isArray(value) ? value.map(read).filter((row): row is T => row !== null) : [];

// What the server settings window hears while it is open: the role changes of one server, and
// every change of who holds which role.
export interface RoleWatch {
  created: (role: Role) => void;
  updated: (role: Role) => void;
  deleted: (roleId: number) => void;
  reordered: () => void;
  holdersChanged: () => void;
}

const SERVER_PICTURES = {
  icon: {
    event: 'server:updateIcon',
    field: 'iconUrl',
    column: 'icon_url',
    failedKey: 'toasts.iconUploadFailed',
    doneKey: 'toasts.serverIconUpdated',
  },
  banner: {
    event: 'server:updateBanner',
    field: 'bannerUrl',
    column: 'banner_url',
    failedKey: 'toasts.bannerUploadFailed',
    doneKey: 'toasts.serverBannerUpdated',
  },
} as const;

export function createServerAdmin(deps: ServerAdminDeps) {
  const { link, members } = deps;

  const patchServer = (serverId: number, change: Partial<Server>): void =>
    setIfChanged(servers, (rows) => patchById(rows, serverId, (s) => ({ ...s, ...change })));
  const done = (key: string): void => {
    toasts.push({ kind: 'success', message: translate(key) });
  };

  async function loadServerMembers(serverId: number): Promise<ServerMember[]> {
    return (await members.loadServerMembers(serverId)) ?? [];
  }

  async function listRoles(serverId: number): Promise<Role[]> {
    try {
      return listOf((await link.emitAck('server:role:list', { serverId }))?.roles, roleOf);
    } catch {
      return [];
    }
  }

  async function createRole(serverId: number, name: string, color: string): Promise<Role | null> {
    const answer = await link.request('server:role:create', { serverId, name, color }, 'toasts.roleCreateFailed');
    return answer.ok ? roleOf(answer.ack?.role) : null;
  }

  async function updateRole(serverId: number, roleId: number, patch: RolePatch): Promise<Role | null> {
    const answer = await link.request('server:role:update', { serverId, roleId, ...patch }, 'toasts.roleUpdateFailed');
    return answer.ok ? roleOf(answer.ack?.role) : null;
  }

  async function deleteRole(serverId: number, roleId: number): Promise<boolean> {
    return (await link.request('server:role:delete', { serverId, roleId }, 'toasts.roleDeleteFailed')).ok;
  }

  // The ids of every role but the default one, lowest first.
  async function reorderRoles(serverId: number, roleIds: readonly number[]): Promise<boolean> {
    const payload = { serverId, roleIds: [...roleIds] };
    return (await link.request('server:role:reorder', payload, 'toasts.roleUpdateFailed')).ok;
  }

  async function addMemberRole(serverId: number, userId: number, roleId: number): Promise<boolean> {
    const payload = { serverId, targetUserId: userId, roleId };
    return (await link.request('server:member:role:add', payload, 'toasts.roleAssignFailed')).ok;
  }

  async function removeMemberRole(serverId: number, userId: number, roleId: number): Promise<boolean> {
    const payload = { serverId, targetUserId: userId, roleId };
    return (await link.request('server:member:role:remove', payload, 'toasts.roleRemoveFailed')).ok;
  }

  async function renameServer(serverId: number, name: string): Promise<boolean> {
    const { ok } = await link.request('server:update', { serverId, name }, 'toasts.serverUpdateFailed');
    if (ok) patchServer(serverId, { name });
    return ok;
  }

  // The picture changes once the service says where it is kept (or with its "server:updated" push).
  async function uploadPicture(serverId: number, file: File, picture: keyof typeof SERVER_PICTURES): Promise<boolean> {
    const { event, field, column, failedKey, doneKey } = SERVER_PICTURES[picture];
    const ok = await setUploadedPicture(link, {
      // A banner is kept with its server; an icon is not.
      upload: () => deps.uploadMedia(file, picture === 'banner' ? { serverId } : {}),
      event,
      payload: (mediaId) => ({ serverId, mediaId }),
      field,
      fallbackKey: failedKey,
      apply: (url) => patchServer(serverId, { [column]: url }),
    });
    if (ok) done(doneKey);
    return ok;
  }

  const uploadServerIcon = (serverId: number, file: File): Promise<boolean> => uploadPicture(serverId, file, 'icon');
  const uploadServerBanner = (serverId: number, file: File): Promise<boolean> =>
    uploadPicture(serverId, file, 'banner');

  async function removeServerBanner(serverId: number): Promise<boolean> {
    const { ok } = await link.request('server:deleteBanner', { serverId }, 'toasts.bannerRemoveFailed');
    if (!ok) return false;
    patchServer(serverId, { banner_url: null });
    done('toasts.serverBannerRemoved');
    return true;
  }

  async function listChannelOverrides(channelId: number): Promise<PermissionOverwrite[]> {
    try {
      return listOf((await link.emitAck('channel:permissions:list', { channelId }))?.overwrites, overwriteOf);
    } catch {
      return [];
    }
  }

  async function setChannelOverride(
    serverId: number,
    channelId: number,
    targetType: PermissionOverwrite['target_type'],
    targetId: number,
    allow: string,
    deny: string,
  ): Promise<boolean> {
    const payload = { serverId, channelId, targetType, targetId, allow, deny };
    return (await link.request('channel:permission:set', payload, 'toasts.permsUpdateFailed')).ok;
  }

  async function deleteChannelOverride(
    serverId: number,
    channelId: number,
    targetType: PermissionOverwrite['target_type'],
    targetId: number,
  ): Promise<boolean> {
    const payload = { serverId, channelId, targetType, targetId };
    return (await link.request('channel:permission:delete', payload, 'toasts.permsUpdateFailed')).ok;
  }

  // The role pushes of `serverId` and the role-holding pushes of any server, until the returned
  // function takes them off.
  function watchRoles(serverId: number, watch: RoleWatch): () => void {
    const mine = (payload: { serverId?: unknown }): boolean => toId(payload.serverId) === serverId;
    return bindChatPushes(deps.socket(), {
      'server:role:created': (p) => {
        const role = mine(p) ? roleOf(p.role) : null;
        if (role) watch.created(role);
      },
      'server:role:updated': (p) => {
        const role = mine(p) ? roleOf(p.role) : null;
        if (role) watch.updated(role);
      },
      'server:role:deleted': (p) => {
        const roleId = mine(p) ? toId(p.roleId) : null;
        if (roleId !== null) watch.deleted(roleId);
      },
      'server:roles:reordered': (p) => {
        if (mine(p)) watch.reordered();
      },
      'server:member:role:added': () => watch.holdersChanged(),
      'server:member:role:removed': () => watch.holdersChanged(),
    });
  }

  return {
    loadServerMembers,
    kickMember: members.kickMember,
    banMember: members.banMember,
    listRoles,
    createRole,
    updateRole,
    deleteRole,
    reorderRoles,
    addMemberRole,
    removeMemberRole,
    renameServer,
    uploadServerIcon,
    uploadServerBanner,
    removeServerBanner,
    listChannelOverrides,
    setChannelOverride,
    deleteChannelOverride,
    watchRoles,
  };
}

export type ServerAdmin = ReturnType<typeof createServerAdmin>;

export const serverAdmin: ServerAdmin = createServerAdmin({
  link: chatLink,
  members: memberService,
  uploadMedia,
  socket: getSocket,
});
