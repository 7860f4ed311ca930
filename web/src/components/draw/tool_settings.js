// The choices of the expansion ratios and the super-resolution factor. The
// ratios are numbers and the factor is a text, as their requests send them.

export const RATIO_CHIPS = Object.freeze(
  [1, 1.25, 1.5, 1.75, 2].map((value) => Object.freeze({ label: `X ${value}`, value })),
)
export const DEFAULT_RATIO = 1.25

export const GAIN_CHIPS = Object.freeze(['2', '4'].map((value) => Object.freeze({ label: `X ${value}`, value })))
export const DEFAULT_GAIN = '2'
