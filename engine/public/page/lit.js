// lit-html, the template renderer, as the page uses it: the pinned package the build puts in
// vendor/lit-html (cmake/lit-html.json), served by the engine from its own origin.
export { html, svg, render, nothing } from '../vendor/lit-html/lit-html.js';
export { repeat } from '../vendor/lit-html/directives/repeat.js';
export { live } from '../vendor/lit-html/directives/live.js';
