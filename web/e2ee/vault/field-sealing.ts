// Sealing at rest. Every secret field is sealed on its own with AES-256-GCM under the storage
// key, with associated data that names its store, record and field, so a sealed value moved to
// another place does not open. A field that is not sealed is refused, never read as it is.
import { fromUtf8, isByteArray, utf8, type Bytes } from '../protocol/bytes';

const IV_BYTES = 12;

export interface SealedField {
  sealed: 1;
  iv: Bytes;
  data: Bytes;
}

export class VaultError extends Error {
  constructor(message: 'plain_value_refused' | 'sealed_field_invalid' | 'storage_key_unavailable') {
    super(message);
    this.name = 'VaultError';
  }
}

function isSealed(value: unknown): value is SealedField {
  if (typeof value !== 'object' || value === null) return false;
  const field = value as Partial<SealedField>;
  return field.sealed === 1 && isByteArray(field.iv) && field.iv.length === IV_BYTES && isByteArray(field.data);
}

// "kavro-e2ee/sessions/12/send_chain_key"
export function fieldName(store: string, record: string | number, field: string): string {
  return `kavro-e2ee/${store}/${record}/${field}`;
}

export class FieldSealer {
  constructor(private readonly key: CryptoKey) {}

  async seal(plain: Uint8Array, name: string): Promise<SealedField> {
    const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES)) as Bytes;
    const data = await crypto.subtle.encrypt(
      { name: 'AES-GCM', iv, additionalData: utf8(name) },
      this.key,
      plain as Uint8Array<ArrayBuffer>,
    );
    return { sealed: 1, iv, data: new Uint8Array(data) as Bytes };
  }

  async open(value: unknown, name: string): Promise<Bytes> {
    if (!isSealed(value)) throw new VaultError('plain_value_refused');
    try {
      const plain = await crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: new Uint8Array(value.iv), additionalData: utf8(name) },
        this.key,
        new Uint8Array(value.data),
      );
      return new Uint8Array(plain) as Bytes;
    } catch {
      throw new VaultError('sealed_field_invalid');
    }
  }

  sealText(text: string, name: string): Promise<SealedField> {
    return this.seal(utf8(text), name);
  }

  async openText(value: unknown, name: string): Promise<string> {
    return fromUtf8(await this.open(value, name));
  }
}
