// The address a tile or the viewer loads a stored file from. It is asked for once per id; when
// the element then fails to load it (the service refuses a lapsed token), the address is asked
// for once more with a fresh token. A second failure is the file's own: the element shows its
// broken state. Only a token that cannot be had at all marks the address as failed.
import { mediaUrlFresh, mediaUrlRenewed } from '$core/api/media.service';

export interface MediaAddress {
  src: string;
  failed: boolean;
}

export interface MediaAddressDeps {
  fresh: (mediaId: number) => Promise<string>;
  renewed: (mediaId: number, refusedUrl: string) => Promise<string>;
}

export interface MediaAddressWatch {
  // The element reported that loading `src` failed.
  refused(): void;
  // An answer arriving afterwards is dropped.
  stop(): void;
}

const pageDeps: MediaAddressDeps = { fresh: mediaUrlFresh, renewed: mediaUrlRenewed };

export function watchMediaAddress(
  mediaId: number,
  show: (address: MediaAddress) => void,
  deps: MediaAddressDeps = pageDeps,
): MediaAddressWatch {
  let current = true;
  let src = '';
  let retried = false;
  const settle = (asked: Promise<string>): void => {
    asked.then(
      (url) => {
        if (!current) return;
        src = url;
        show({ src, failed: false });
      },
      () => {
        if (current) show({ src: '', failed: true });
      },
    );
  };
  show({ src: '', failed: false });
  settle(deps.fresh(mediaId));
  return {
    refused() {
      if (!current || retried || src === '') return;
      retried = true;
      settle(deps.renewed(mediaId, src));
    },
    stop() {
      current = false;
    },
  };
}
