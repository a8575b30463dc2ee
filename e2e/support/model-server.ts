import { startFixture } from './fixture-process';

export interface RunningModel {
  // The chat-completions address to configure as the assistant's model.
  url: string;
  // The bodies the model was sent, oldest first.
  requests(): Promise<{ body: Record<string, unknown>; authorization: string | null }[]>;
  stop(): Promise<void>;
}

// Starts the stand-in model server (fixtures/model-stand-in.mjs) as a process of its own on a free
// loopback port.
export async function startModelServer(): Promise<RunningModel> {
  const model = await startFixture('model-stand-in.mjs', []);
  return {
    url: `${model.url}/v1/chat/completions`,
    requests: async () => (await fetch(`${model.url}/requests`)).json(),
    stop: model.stop,
  };
}
