// Where benchmark clients connect from: addresses of 127.0.0.0/8 besides 127.0.0.1, so that a
// crowd neither runs out of local ports (about 28,000 per address) nor fills one address's share
// of a server's connections, as clients from many hosts would.
export function loopbackAddress(index, perAddress = 2000) {
  const slot = Math.floor(index / perAddress);
  return `127.0.${1 + Math.floor(slot / 250)}.${1 + (slot % 250)}`;
}
