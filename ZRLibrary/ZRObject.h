// ZRObject: the root of every class of the suite.
//
// No data; a virtual destructor, so that containers of the class library
// (ZRArray) can own objects of any derived class and delete them whole.
#pragma once

class ZRObject {
 public:
  ZRObject() = default;
  ZRObject(const ZRObject&) = default;
  ZRObject& operator=(const ZRObject&) = default;
  virtual ~ZRObject() = default;
};
