// An audio worklet module served from the embedded pages.
registerProcessor(
  'kavro-test-silence',
  class extends AudioWorkletProcessor {
    process() {
      return true;
    }
  },
);
