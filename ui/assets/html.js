import { h } from 'preact';
import htm from 'htm';

// Tagged templates instead of JSX: the interface runs as plain modules, without a build step.
export const html = htm.bind(h);
