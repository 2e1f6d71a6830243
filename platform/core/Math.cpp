/*
 * Rotations are built, combined and read back as quaternions, and placements as 3x4 matrices.
 * Euler angles are in degrees and go through AngleAxis into one quaternion; ToEuler undoes the
 * same y-x-z order and wraps its results with WrapDegrees. Trs turns a translation, rotation and
 * scale into an Affine, which can then be chained, applied to points or inverted.
 */
#include "platform/core/Math.h"

#include <algorithm>

namespace qf {

Quat Quat::AngleAxis(float degrees, Vec3 axis) {
  Vec3 n = axis.Normalized();
  // A quaternion holds the half angle: a 90 degree turn stores the sine and cosine of 45.
  float h = degrees * kDegToRad * 0.5f;
  float s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quat Quat::Euler(Vec3 d) {
  // Ry * Rx * Rz: z is applied first.
  Quat qx = AngleAxis(d.x, {1, 0, 0});
  Quat qy = AngleAxis(d.y, {0, 1, 0});
  Quat qz = AngleAxis(d.z, {0, 0, 1});
  return (qy * qx * qz).Normalized();
}

Vec3 Quat::ToEuler() const {
  // Rotation matrix entries needed for the y-x-z decomposition.
  float m02 = 2 * (x * z + w * y);
  float m10 = 2 * (x * y + w * z);
  float m11 = 1 - 2 * (x * x + z * z);
  float m12 = 2 * (y * z - w * x);
  float m22 = 1 - 2 * (x * x + y * y);
  float m00 = 1 - 2 * (y * y + z * z);
  float m20 = 2 * (x * z - w * y);
  // m12 is -sin(x); rounding can carry it just past 1, where asin would give NaN.
  float sx = std::clamp(-m12, -1.0f, 1.0f);
  float ex = std::asin(sx);
  float ey, ez;
  // The entries used here all carry a factor cos(x), which atan2 cancels. Beyond about 89.7
  // degrees of x that factor is nearly 0 and the ratios would be mostly rounding noise.
  if (std::fabs(sx) < 0.99999f) {
    ey = std::atan2(m02, m22);
    ez = std::atan2(m10, m11);
  } else {
    // Gimbal lock: fold the z turn into y.
    ey = std::atan2(-m20, m00);
    ez = 0;
  }
  return {WrapDegrees(ex * kRadToDeg), WrapDegrees(ey * kRadToDeg), WrapDegrees(ez * kRadToDeg)};
}

Quat Quat::Normalized() const {
  float l = std::sqrt(x * x + y * y + z * z + w * w);
  if (l <= 0) return {};
  return {x / l, y / l, z / l, w / l};
}

// The order matters: in a product the right-hand rotation is applied first.
Quat Quat::operator*(Quat o) const {
  return {w * o.x + x * o.w + y * o.z - z * o.y,
          w * o.y - x * o.z + y * o.w + z * o.x,
          w * o.z + x * o.y - y * o.x + z * o.w,
          w * o.w - x * o.x - y * o.y - z * o.z};
}

Affine Affine::Trs(Vec3 t, Quat q, Vec3 s) {
  Affine a;
  float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  // These entries form a pure rotation only if `q` has unit length; it is not normalized here.
  float r[3][3] = {{1 - 2 * (yy + zz), 2 * (xy - wz), 2 * (xz + wy)},
                   {2 * (xy + wz), 1 - 2 * (xx + zz), 2 * (yz - wx)},
                   {2 * (xz - wy), 2 * (yz + wx), 1 - 2 * (xx + yy)}};
  float sc[3] = {s.x, s.y, s.z};
  float tr[3] = {t.x, t.y, t.z};
  for (int i = 0; i < 3; ++i) {
    // Scaling the columns makes the scale act on the point before the rotation does.
    for (int j = 0; j < 3; ++j) a.m[i][j] = r[i][j] * sc[j];
    a.m[i][3] = tr[i];
  }
  return a;
}

Affine Affine::operator*(const Affine& o) const {
  Affine r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      float v = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
      // The unstored bottom row counts as 0 0 0 1, so this matrix's translation enters the last
      // column alone.
      if (j == 3) v += m[i][3];
      r.m[i][j] = v;
    }
  }
  return r;
}

Vec3 Affine::Point(Vec3 p) const {
  return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
          m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
          m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

Affine Affine::Inverse() const {
  // General 3x3 inverse (scale may be non-uniform or zero; a singular matrix gives identity).
  const float(&a)[3][4] = m;
  float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  float c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  Affine r;
  // The determinant is a volume, so a uniform scale below about 2e-7 already counts as singular.
  if (std::fabs(det) < 1e-20f) return r;
  float id = 1.0f / det;
  r.m[0][0] = c00 * id;
  r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * id;
  r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * id;
  r.m[1][0] = c01 * id;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * id;
  r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * id;
  r.m[2][0] = c02 * id;
  r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * id;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * id;
  Vec3 t = Translation();
  // The inverse must undo the move in unscaled space: with scale 2 and translation 10, the point 1
  // maps to 12, and the inverse, 0.5 with translation -5, maps 12 back to 1.
  for (int i = 0; i < 3; ++i) r.m[i][3] = -(r.m[i][0] * t.x + r.m[i][1] * t.y + r.m[i][2] * t.z);
  return r;
}

// Brings an angle into 0 up to but not including 360: 725 gives 5, and -90 stays -90 after fmod,
// then becomes 270.
float WrapDegrees(float d) {
  float r = std::fmod(d, 360.0f);
  if (r < 0) r += 360.0f;
  if (r >= 360.0f) r -= 360.0f;  // fmod of a tiny negative can round up to 360
  return r + 0.0f;               // and never -0, which would read back as "-0.0"
}

}  // namespace qf
