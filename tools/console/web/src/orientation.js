// Rotation vector to rotation matrix and angles, and the CSS transform that draws the device.
// The matrix is row-major 3x3 and maps device coordinates (x right, y up, z out of the screen)
// to world ones (x east, y north, z up).

export function quaternionToMatrix([x, y, z, w]) {
  if (w === undefined || w === null) w = Math.sqrt(Math.max(0, 1 - x * x - y * y - z * z));
  return [
    1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w,
    2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w,
    2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y,
  ];
}

const DEG = 180 / Math.PI;

// Azimuth (clockwise from north, 0..360), pitch and roll in degrees.
export function matrixToAngles(r) {
  let azimuth = Math.atan2(r[1], r[4]) * DEG;
  if (azimuth < 0) azimuth += 360;
  const pitch = Math.asin(Math.max(-1, Math.min(1, -r[7]))) * DEG;
  const roll = Math.atan2(-r[6], r[8]) * DEG;
  return [azimuth, pitch, roll];
}

// CSS has y pointing down: conjugate by diag(1, -1, 1); matrix3d takes columns.
export function deviceTransform(r) {
  const m = [r[0], -r[1], r[2], -r[3], r[4], -r[5], r[6], -r[7], r[8]];
  return `matrix3d(${m[0]},${m[3]},${m[6]},0,${m[1]},${m[4]},${m[7]},0,` +
    `${m[2]},${m[5]},${m[8]},0,0,0,0,1)`;
}
