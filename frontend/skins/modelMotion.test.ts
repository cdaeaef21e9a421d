import { describe, expect, it } from "vitest";
import { BLEND_TIME, ModelMotion, POSE_SIZE, blendEase, desiredState, jumpHeight, lookTargets, modelKeys, readPose, wrapAngle, WALK_SPEED, type AnimationLike, type PlayerLike, type ViewerLike } from "./modelMotion";

const v = () => ({ x: 0, y: 0, z: 0 });
const part = () => ({ rotation: v(), position: v() });

// A player and animations that behave like the viewer library's: added steps
// get the progress since they were attached; making an animation current
// resets the joints, the position, the rotation and its progress.
function fakeViewer() {
  const player: PlayerLike = {
    rotation: v(),
    position: v(),
    skin: { head: part(), body: part(), leftArm: part(), rightArm: part(), leftLeg: part(), rightLeg: part() },
    cape: part(),
    resetJoints() {
      for (const p of Object.values(this.skin)) (p.rotation.x = 0), (p.rotation.y = 0), (p.rotation.z = 0);
      this.skin.body.position.y = -6;
    },
  };
  const anim = (pose: (p: PlayerLike, progress: number) => void): AnimationLike => {
    const steps = new Map<number, [(p: PlayerLike, progress: number) => void, number]>();
    let next = 1;
    const a: AnimationLike = {
      progress: 0,
      speed: 1,
      update(p, dt) {
        pose(p, a.progress);
        for (const [fn, p0] of steps.values()) fn(p, a.progress - p0);
        a.progress += dt * a.speed;
      },
      addAnimation(fn) {
        steps.set(next, [fn, a.progress]);
        return next++;
      },
      removeAnimation(id) {
        if (id !== undefined) steps.delete(id);
      },
    };
    return a;
  };
  let current: AnimationLike | null = null;
  const viewer: ViewerLike = {
    playerObject: player,
    get animation() {
      return current;
    },
    set animation(a) {
      if (a !== current) {
        player.resetJoints();
        player.position.y = 0;
        player.rotation.y = 0;
      }
      if (a) a.progress = 0;
      current = a;
    },
  };
  const anims = {
    idle: anim(() => {}),
    walk: anim((p, t) => (p.skin.leftLeg.rotation.x = Math.sin(t * 10))),
    crouch: anim((p, t) => (p.skin.body.rotation.x = Math.min(t * 8, 1) * 0.45)),
    makeFunction: (fn: (p: PlayerLike, progress: number) => void) => anim(fn),
  };
  anims.walk.speed = WALK_SPEED;
  const frame = (dt = 1 / 60) => viewer.animation?.update(player, dt);
  const run = (seconds: number) => {
    for (let t = 0; t < seconds; t += 1 / 60) frame();
  };
  return { viewer, anims, player, frame, run };
}

describe("model motion", () => {
  it("maps held keys to a state; shift wins", () => {
    expect(desiredState(new Set())).toBe("idle");
    expect(desiredState(new Set(["d"]))).toBe("walk");
    expect(desiredState(new Set(["w", "shift"]))).toBe("crouch");
  });

  it("eases blends over 0.35 progress, jumps 3.4 high for 0.5", () => {
    expect([blendEase(0), blendEase(BLEND_TIME), blendEase(1)]).toEqual([0, 1, 1]);
    expect(blendEase(BLEND_TIME / 2)).toBeCloseTo(0.875);
    expect(jumpHeight(0.25).height).toBeCloseTo(3.4);
    expect(jumpHeight(0.5).done).toBe(true);
    expect(wrapAngle(Math.PI * 3)).toBeCloseTo(Math.PI);
    expect(wrapAngle(-Math.PI)).toBeCloseTo(Math.PI);
    expect(lookTargets(300, 50, { left: 0, top: 0, width: 200, height: 200 }, 0.5)).toEqual({ yaw: 0.55, pitch: -0.175 });
    expect(POSE_SIZE).toBe(24);
  });

  it("walks at once from idle, blends back to idle, keeps the body's turn across switches", () => {
    const f = fakeViewer();
    const m = new ModelMotion(f.viewer, f.anims);
    m.start(Math.PI);
    m.press("W");
    expect(f.viewer.animation).toBe(f.anims.walk);
    expect(f.player.rotation.y).toBe(Math.PI);
    f.run(0.2);
    m.release("w");
    expect(m.current).toBe("walk");
    f.run(0.4);
    expect(f.viewer.animation).toBe(f.anims.idle);
    expect(m.current).toBe("idle");
    expect(f.player.rotation.y).toBe(Math.PI);
  });

  it("blends into a still crouch, and out of it into walking", () => {
    const f = fakeViewer();
    const m = new ModelMotion(f.viewer, f.anims);
    m.start(0);
    m.press("Shift");
    expect(m.current).toBe("idle");
    f.run(0.2);
    const mid = f.player.skin.body.rotation.x;
    expect(mid).toBeGreaterThan(0);
    expect(mid).toBeLessThan(0.45);
    f.run(0.3);
    expect(m.current).toBe("crouch");
    expect(f.anims.crouch.speed).toBe(0);
    expect(f.player.skin.body.rotation.x).toBeCloseTo(0.45);
    const held = readPose(f.player);
    f.run(0.5);
    expect(readPose(f.player)).toEqual(held);
    m.press("w");
    m.release("shift");
    f.run(0.5);
    expect(m.current).toBe("walk");
  });

  it("a jump lasts 0.5 s while idle and 0.3125 s while walking; leaving the window lands it", () => {
    const f = fakeViewer();
    const m = new ModelMotion(f.viewer, f.anims);
    m.start(0);
    m.startJump();
    f.run(0.25);
    expect(f.player.position.y).toBeGreaterThan(3);
    f.run(0.27);
    expect(m.jumping).toBe(false);
    expect(f.player.position.y).toBe(0);

    m.press("w");
    m.startJump();
    f.run(0.33);
    expect(m.jumping).toBe(false);

    m.startJump();
    f.run(0.1);
    expect(f.player.position.y).toBeGreaterThan(0);
    m.blur();
    expect(f.player.position.y).toBe(0);
    expect(m.jumping).toBe(false);
    expect(m.current).toBe("walk");
    f.run(0.4);
    expect(m.current).toBe("idle");
  });
});

describe("the model's keys", () => {
  const field = { tagName: "INPUT" } as unknown as EventTarget;
  const page = { tagName: "BODY" } as unknown as EventTarget;
  const key = (k: string, target: EventTarget) => ({ key: k, target, preventDefault: () => {} });
  const standing = () => {
    const f = fakeViewer();
    const m = new ModelMotion(f.viewer, f.anims);
    m.start(0);
    return { f, m, keys: modelKeys(() => m) };
  };

  it.each([
    ["on the page", page],
    ["in a text field the focus moved to meanwhile", field],
  ])("W held, then released %s: the model stops walking", (_where, releasedIn) => {
    const { f, m, keys } = standing();
    keys.down(key("w", page));
    expect(f.viewer.animation).toBe(f.anims.walk);
    keys.up(key("W", releasedIn));
    f.run(0.5);
    expect(m.current).toBe("idle");
  });

  it("keys typed into a text field do not move the model", () => {
    const { f, m, keys } = standing();
    keys.down(key("w", field));
    f.run(0.2);
    expect(m.current).toBe("idle");
  });
});
