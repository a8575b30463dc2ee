import type { Component } from 'svelte';

// Any icon of the Lucide set (imported one by one by path) or a component that takes its size.
export type KitIcon = Component<{ size?: number | string }>;
