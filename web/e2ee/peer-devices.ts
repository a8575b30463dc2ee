// The peer devices this device has trusted, one identity key each, and what it says of a device
// that comes with an invite or an acceptance. The first device of a peer never met is trusted on
// first sight; after that, a device the user has not seen for that peer, or a known device with
// another key, is shown as such and trusted only by the user.
import type { DeviceNotice } from './e2ee-records';
import { bytesEqual, type Bytes } from './protocol/bytes';
import type { E2eeVault } from './vault/e2ee-vault';

export interface PeerDevice {
  userId: number;
  deviceId: string;
  identityKey: Bytes;
}

export async function deviceNotice(vault: E2eeVault, device: PeerDevice): Promise<DeviceNotice> {
  const pin = await vault.pin(device.userId, device.deviceId);
  if (pin) {
    if (bytesEqual(pin.identity_key, device.identityKey)) return null;
    return pin.verified ? 'verified_key_changed' : 'key_changed';
  }
  return (await vault.knowsPeer(device.userId)) ? 'new_device' : null;
}

// The device with this key is the one the user trusts for it, not yet verified.
export function trustDevice(vault: E2eeVault, device: PeerDevice, nowMs: number): Promise<void> {
  return vault.setPin({
    user_id: device.userId,
    device_id: device.deviceId,
    identity_key: device.identityKey,
    pinned_at: nowMs,
  });
}

// What a session starts with: nothing to say trusts the device on first sight (a device already
// trusted stays as it is); anything else waits for the user.
export async function noticeForSession(vault: E2eeVault, device: PeerDevice, nowMs: number): Promise<DeviceNotice> {
  const notice = await deviceNotice(vault, device);
  if (notice === null && !(await vault.pin(device.userId, device.deviceId))) await trustDevice(vault, device, nowMs);
  return notice;
}

// The user compared the safety number of a conversation with the device: its trusted key counts
// as verified, or no longer does.
export async function markVerified(vault: E2eeVault, device: PeerDevice, verified: boolean): Promise<void> {
  const pin = await vault.pin(device.userId, device.deviceId);
  if (pin && bytesEqual(pin.identity_key, device.identityKey)) await vault.setPin({ ...pin, verified });
}
