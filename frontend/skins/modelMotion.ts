// The 3-D model's motion: head look, walking, crouching with blends between
// poses, and jumps. Written against the few members of the viewer library it
// uses, so the state machine runs without WebGL.

export const HEAD_YAW_LIMIT = 0.55;
export const HEAD_PITCH_RANGE = 0.35;
export const WALK_SPEED = 1.6;
export const BLEND_TIME = 0.35;
export const JUMP_TIME = 0.5;
export const JUMP_HEIGHT = 3.4;
export const CROUCH_POSE_PROGRESS = 0.125;

export type MotionState = "idle" | "walk" | "crouch";

interface Vec {
  x: number;
  y: number;
  z: number;
}
interface Part {
  rotation: Vec;
  position: Vec;
}
export interface PlayerLike {
  rotation: Vec;
  position: Vec;
  skin: { head: Part; body: Part; leftArm: Part; rightArm: Part; leftLeg: Part; rightLeg: Part };
  cape: Part;
  resetJoints(): void;
}
export interface AnimationLike {
  progress: number;
  speed: number;
  update(player: PlayerLike, delta: number): void;
  addAnimation(fn: (player: PlayerLike, progress: number) => void): number;
  removeAnimation(id: number | undefined): void;
}
export interface ViewerLike {
  playerObject: PlayerLike;
  animation: AnimationLike | null;
}
export interface Animations {
  idle: AnimationLike;
  walk: AnimationLike;
  crouch: AnimationLike;
  // A function animation running `fn` with its progress each frame.
  makeFunction(fn: (player: PlayerLike, progress: number) => void): AnimationLike;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function desiredState(held: ReadonlySet<string>): MotionState {
  if (held.has("shift")) return "crouch";
  if (["w", "a", "s", "d"].some((k) => held.has(k))) return "walk";
  return "idle";
}

// The blend's ease-out over BLEND_TIME progress units.
export const blendEase = (p: number) => 1 - (1 - Math.min(p / BLEND_TIME, 1)) ** 3;

export const jumpHeight = (elapsed: number) => {
  const r = Math.min(elapsed / JUMP_TIME, 1);
  return { height: Math.sin(r * Math.PI) * JUMP_HEIGHT, done: r >= 1 };
};

// Wrapped into (−π, π].
export function wrapAngle(a: number): number {
  let v = a % (2 * Math.PI);
  if (v <= -Math.PI) v += 2 * Math.PI;
  if (v > Math.PI) v -= 2 * Math.PI;
  return v;
}

// Head-look targets from the pointer and the canvas's box.
export function lookTargets(px: number, py: number, box: { left: number; top: number; width: number; height: number }, anchorY: number) {
  const yaw = clamp((px - (box.left + box.width / 2)) / (box.width / 2), -1, 1) * HEAD_YAW_LIMIT;
  const pitch = clamp((py - (box.top + box.height * anchorY)) / (box.height / 2), -1, 1) * HEAD_PITCH_RANGE;
  return { yaw, pitch };
}

// The 24 values a blend moves.
const POSE: [(p: PlayerLike) => Vec, keyof Vec, "rotation" | "position"][] = [];
{
  const s = (name: keyof PlayerLike["skin"]) => (p: PlayerLike) => p.skin[name] as unknown as Vec;
  const add = (get: (p: PlayerLike) => unknown, kind: "rotation" | "position", axes: (keyof Vec)[]) =>
    axes.forEach((a) => POSE.push([(p) => (get(p) as Part)[kind], a, kind]));
  for (const leg of ["leftLeg", "rightLeg"] as const) {
    add(s(leg), "rotation", ["x"]);
    add(s(leg), "position", ["z"]);
  }
  for (const arm of ["leftArm", "rightArm"] as const) {
    add(s(arm), "rotation", ["x", "z"]);
    add(s(arm), "position", ["x", "y", "z"]);
  }
  add(s("head"), "rotation", ["x", "y"]);
  add(s("head"), "position", ["y"]);
  add(s("body"), "rotation", ["x", "y"]);
  add(s("body"), "position", ["y", "z"]);
  add((p) => p.cape, "rotation", ["x"]);
  add((p) => p.cape, "position", ["y", "z"]);
}
export const POSE_SIZE = POSE.length;
export const readPose = (p: PlayerLike) => POSE.map(([get, axis]) => get(p)[axis]);
export function writePose(p: PlayerLike, values: readonly number[]): void {
  POSE.forEach(([get, axis], i) => (get(p)[axis] = values[i]));
}

export class ModelMotion {
  private held = new Set<string>();
  private desired: MotionState = "idle";
  private state: MotionState = "idle";
  private blendTarget: MotionState | null = null;
  private blendAnim: AnimationLike | null = null;
  private lookSteps = new Map<AnimationLike, number>();
  private jump: { anim: AnimationLike; id: number; startProgress: number; elapsedBefore: number } | null = null;
  yawTarget = 0;
  pitchTarget = 0;
  focused = true;
  headLook = true;

  constructor(
    private readonly viewer: ViewerLike,
    private readonly anims: Animations,
  ) {}

  get current(): MotionState {
    return this.state;
  }
  get jumping(): boolean {
    return this.jump !== null;
  }

  start(initialYaw: number): void {
    this.viewer.animation = this.anims.idle;
    this.viewer.playerObject.rotation.y = initialYaw;
    this.attachLook(this.anims.idle);
    this.state = "idle";
  }

  press(key: string): void {
    const k = key.toLowerCase();
    if (!["shift", "w", "a", "s", "d"].includes(k) || this.held.has(k)) return;
    this.held.add(k);
    this.reevaluate();
  }

  release(key: string): void {
    if (this.held.delete(key.toLowerCase())) this.reevaluate();
  }

  // The window lost the focus: nothing is held, a jump lands, a blend stops.
  blur(): void {
    this.held.clear();
    this.endJump();
    this.viewer.playerObject.position.y = 0;
    this.blendTarget = null;
    this.blendAnim = null;
    this.reevaluate();
  }

  startJump(): void {
    const anim = this.viewer.animation;
    if (!anim || this.jump) return;
    this.attachJump(anim, 0);
  }

  reevaluate(): void {
    this.desired = desiredState(this.held);
    if (this.blendTarget !== null) {
      if (this.blendTarget === this.desired) return;
      this.blendTarget = null;
      this.blendAnim = null;
    }
    if (this.state === this.desired && this.viewer.animation === this.animFor(this.state)) return;
    if (this.desired === "walk") this.switchTo(this.anims.walk, "walk");
    else if (this.desired === "idle" && this.state === "walk") this.blend("idle");
    else if (this.desired === "crouch" || this.state === "crouch") this.blend(this.desired);
    else this.switchTo(this.anims.idle, "idle");
  }

  private animFor(s: MotionState): AnimationLike {
    return s === "walk" ? this.anims.walk : s === "crouch" ? this.anims.crouch : this.anims.idle;
  }

  // Makes an animation current across the library's reset of the joints.
  private makeCurrent(anim: AnimationLike): void {
    const yaw = this.viewer.playerObject.rotation.y;
    const jump = this.jump;
    if (jump) jump.anim.removeAnimation(jump.id);
    this.viewer.animation = anim;
    this.viewer.playerObject.rotation.y = yaw;
    this.attachLook(anim);
    if (jump) {
      this.jump = null;
      this.attachJump(anim, jump.elapsedBefore + (jump.anim.progress - jump.startProgress));
    }
  }

  private switchTo(anim: AnimationLike, state: MotionState): void {
    this.makeCurrent(anim);
    this.state = state;
  }

  private blend(target: MotionState): void {
    if (this.blendTarget === target) return;
    const player = this.viewer.playerObject;
    const start = readPose(player);
    const targetAnim = this.animFor(target);
    player.resetJoints();
    if (target === "crouch") {
      const saved = { progress: targetAnim.progress, speed: targetAnim.speed };
      targetAnim.progress = CROUCH_POSE_PROGRESS;
      targetAnim.speed = 0;
      targetAnim.update(player, 0);
      Object.assign(targetAnim, saved);
    } else {
      const speed = targetAnim.speed;
      targetAnim.speed = 0;
      targetAnim.update(player, 0);
      targetAnim.speed = speed;
    }
    const end = readPose(player);
    writePose(player, start);
    this.blendTarget = target;
    const anim = this.anims.makeFunction((p, progress) => {
      if (this.blendAnim !== anim) return;
      if (this.desired !== target) {
        this.blendTarget = null;
        this.blendAnim = null;
        this.reevaluate();
        return;
      }
      const e = blendEase(progress);
      writePose(
        p,
        start.map((s, i) => s + (end[i] - s) * e),
      );
      if (e >= 1) this.finishBlend(target);
    });
    this.blendAnim = anim;
    this.makeCurrent(anim);
  }

  private finishBlend(target: MotionState): void {
    this.blendTarget = null;
    this.blendAnim = null;
    if (target === "crouch") {
      const crouch = this.anims.crouch;
      this.switchTo(crouch, "crouch");
      crouch.progress = CROUCH_POSE_PROGRESS;
      crouch.speed = 0;
      crouch.update(this.viewer.playerObject, 0);
    } else {
      this.switchTo(this.animFor(target), target);
    }
    if (this.desired !== target) this.reevaluate();
  }

  private attachLook(anim: AnimationLike): void {
    if (this.lookSteps.has(anim)) return;
    const id = anim.addAnimation((player) => {
      if (!this.headLook || !this.focused) return;
      const yaw = clamp(wrapAngle(this.yawTarget - player.rotation.y), -HEAD_YAW_LIMIT, HEAD_YAW_LIMIT);
      player.skin.head.rotation.y = yaw;
      player.skin.head.rotation.x = this.pitchTarget;
    });
    this.lookSteps.set(anim, id);
  }

  private attachJump(anim: AnimationLike, elapsedBefore: number): void {
    const startProgress = anim.progress;
    // The library hands added steps the progress since they were attached.
    const id = anim.addAnimation((player, sinceAttached) => {
      const { height, done } = jumpHeight(elapsedBefore + sinceAttached);
      player.position.y = done ? 0 : height;
      if (done) {
        this.endJump();
        this.reevaluate();
      }
    });
    this.jump = { anim, id, startProgress, elapsedBefore };
  }

  private endJump(): void {
    if (!this.jump) return;
    this.jump.anim.removeAnimation(this.jump.id);
    this.jump = null;
  }

}

// The keyboard of the model: WASD walk, Shift crouches, Space jumps. A key
// pressed while typing in a field is the field's; a key released anywhere is
// always let go, or a key held into a field would keep the model walking.
export interface KeyLike {
  key: string;
  target: EventTarget | null;
  preventDefault(): void;
}

function isEditable(t: EventTarget | null): boolean {
  const el = t as { tagName?: string; isContentEditable?: boolean } | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable === true);
}

export function modelKeys(motion: () => Pick<ModelMotion, "press" | "release" | "startJump"> | null) {
  return {
    down(e: KeyLike): void {
      if (isEditable(e.target)) return;
      const m = motion();
      if (!m) return;
      if (e.key === " ") {
        e.preventDefault();
        m.startJump();
        return;
      }
      const k = e.key.toLowerCase();
      if (["shift", "w", "a", "s", "d"].includes(k)) {
        e.preventDefault();
        m.press(k);
      }
    },
    up(e: KeyLike): void {
      motion()?.release(e.key.toLowerCase());
    },
  };
}
