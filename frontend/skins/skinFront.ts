// The front of a player drawn straight from the skin texture, for places
// where the 3-D viewer cannot run: which texture rectangle goes where on a
// 16 x 32 figure (texture pixels). The player faces the viewer, so the
// player's right arm and leg are on the left. A 64 x 32 (legacy) skin has no
// left limbs of its own nor any overlay but the hat: its right limbs are drawn
// mirrored on the left.

export interface SkinPatch {
  sx: number;
  sy: number;
  w: number;
  h: number;
  dx: number;
  dy: number;
  mirror: boolean;
}

export const FIGURE_WIDTH = 16;
export const FIGURE_HEIGHT = 32;

export function skinFrontPatches(textureHeight: number, slim: boolean): SkinPatch[] {
  const legacy = textureHeight < 64;
  const arm = slim && !legacy ? 3 : 4;
  const p = (sx: number, sy: number, w: number, h: number, dx: number, dy: number, mirror = false): SkinPatch => ({ sx, sy, w, h, dx, dy, mirror });
  const base = [
    p(8, 8, 8, 8, 4, 0), // head
    p(20, 20, 8, 12, 4, 8), // body
    p(44, 20, arm, 12, 4 - arm, 8), // right arm
    p(4, 20, 4, 12, 4, 20), // right leg
    legacy ? p(44, 20, 4, 12, 12, 8, true) : p(36, 52, arm, 12, 12, 8), // left arm
    legacy ? p(4, 20, 4, 12, 8, 20, true) : p(20, 52, 4, 12, 8, 20), // left leg
  ];
  const overlays = legacy
    ? [p(40, 8, 8, 8, 4, 0)]
    : [
        p(40, 8, 8, 8, 4, 0), // hat
        p(20, 36, 8, 12, 4, 8), // jacket
        p(44, 36, arm, 12, 4 - arm, 8), // right sleeve
        p(4, 36, 4, 12, 4, 20), // right trouser leg
        p(52, 52, arm, 12, 12, 8), // left sleeve
        p(4, 52, 4, 12, 8, 20), // left trouser leg
      ];
  return [...base, ...overlays];
}

interface Drawing {
  imageSmoothingEnabled: boolean;
  clearRect(x: number, y: number, w: number, h: number): void;
  save(): void;
  restore(): void;
  translate(x: number, y: number): void;
  scale(x: number, y: number): void;
  drawImage(img: CanvasImageSource, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number): void;
}

// Draws the figure `scale` screen pixels per texture pixel from (x, y).
export function drawSkinFront(ctx: Drawing, img: CanvasImageSource, textureHeight: number, slim: boolean, x: number, y: number, scale: number): void {
  ctx.imageSmoothingEnabled = false;
  for (const q of skinFrontPatches(textureHeight, slim)) {
    ctx.save();
    ctx.translate(x + q.dx * scale, y + q.dy * scale);
    if (q.mirror) {
      ctx.translate(q.w * scale, 0);
      ctx.scale(-1, 1);
    }
    ctx.drawImage(img, q.sx, q.sy, q.w, q.h, 0, 0, q.w * scale, q.h * scale);
    ctx.restore();
  }
}
